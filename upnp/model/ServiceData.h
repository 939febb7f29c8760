#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upnp/model/ServiceDescription.h"

namespace upnp {

struct DeviceData;

// A service of a remote device as a control point knows it: its type, id and
// absolute URLs from the device description, its SCPD tables, and the state
// variables its events have told. Everything but the state variables is set
// before the device is reported and only read afterwards; the state
// variables are guarded by the service's own lock. See docs/threads.md.
class ServiceData {
public:
    ServiceData(std::string serviceType, std::string serviceId, std::string scpdUrl, std::string controlUrl,
                std::string eventSubUrl);

    ServiceData(const ServiceData &) = delete;
    ServiceData &operator=(const ServiceData &) = delete;

    [[nodiscard]] const std::string &GetServiceType() const { return type_; }
    [[nodiscard]] const std::string &GetServiceID() const { return id_; }
    [[nodiscard]] const std::string &GetSCPDURL() const { return scpdUrl_; }
    [[nodiscard]] const std::string &GetControlURL() const { return controlUrl_; }
    [[nodiscard]] const std::string &GetEventSubURL() const { return eventSubUrl_; }  // empty: no events

    // The device offering the service; null once nobody holds that device.
    [[nodiscard]] std::shared_ptr<DeviceData> GetDevice() const { return device_.lock(); }

    // False when the SCPD could not be read: the service then offers no action.
    [[nodiscard]] bool hasDescription() const { return described_; }
    [[nodiscard]] const ServiceDescription &description() const { return description_; }

    // As the last event told; the name is looked up ignoring case.
    [[nodiscard]] std::optional<std::string> GetStateVariableValue(std::string_view name) const;
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> GetStateVariables() const;

    // For the control point, before the device is reported.
    void setDescription(ServiceDescription description);
    void setDevice(const std::shared_ptr<DeviceData> &device) { device_ = device; }
    // For the control point, as events arrive.
    void updateStateVariables(const std::vector<std::pair<std::string, std::string>> &values);

private:
    const std::string type_;
    const std::string id_;
    const std::string scpdUrl_;
    const std::string controlUrl_;
    const std::string eventSubUrl_;
    std::weak_ptr<DeviceData> device_;
    ServiceDescription description_;
    bool described_ = false;

    mutable std::mutex mutex_;  // guards values_
    std::vector<std::pair<std::string, std::string>> values_;  // name, value; first-event order
};

using ServiceDataReference = std::shared_ptr<ServiceData>;

}  // namespace upnp
