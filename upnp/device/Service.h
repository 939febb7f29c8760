#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/gena/EventPublisher.h"
#include "upnp/gena/NotifySender.h"
#include "upnp/base/Result.h"
#include "upnp/model/ServiceDescription.h"
#include "upnp/model/StateVariable.h"

namespace upnp {

class DeviceHost;

// A service of a hosted device: its description tables (from SetSCPDXML, once,
// before the device serves), its state variables and its event publisher.
//
// URLs, below the device's UUID and the service's name (both percent-encoded):
//   /<uuid>/<name>/scpd.xml   the description
//   /<uuid>/<name>/control    SOAP control
//   /<uuid>/<name>/event      GENA subscriptions
//
// Thread-safe after SetSCPDXML: actions read variables on connection threads
// while the device's owner may set them.
class Service {
public:
    Service(const DeviceHost &device, std::string serviceType, std::string serviceId, std::string name,
            NotifySender notifySender = sendNotifyOverHttp);

    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Parses the description into the action and state-variable tables; a
    // malformed description is kErrorInvalidParameters, a second call kFailure.
    [[nodiscard]] Result SetSCPDXML(std::string_view text);
    // The description as served, written from the tables.
    [[nodiscard]] std::string GetSCPDXML() const;

    [[nodiscard]] const std::string &GetServiceType() const { return type_; }
    [[nodiscard]] const std::string &GetServiceID() const { return id_; }
    [[nodiscard]] const std::string &GetServiceName() const { return name_; }
    [[nodiscard]] const std::string &GetSCPDURL() const { return scpdUrl_; }
    [[nodiscard]] const std::string &GetControlURL() const { return controlUrl_; }
    [[nodiscard]] const std::string &GetEventSubURL() const { return eventUrl_; }

    [[nodiscard]] const ServiceDescription &description() const { return description_; }
    // Ignoring case; null when absent.
    [[nodiscard]] const ActionDescription *FindActionDesc(std::string_view name) const;

    // Names are looked up ignoring case; an unknown name is kFailure.
    [[nodiscard]] Result SetStateVariable(std::string_view name, std::string_view value);
    [[nodiscard]] Result GetStateVariableValue(std::string_view name, std::string &value) const;
    [[nodiscard]] std::optional<StateVariable> FindStateVariable(std::string_view name) const;
    // Events of that variable go out at most once per interval (0: at once).
    [[nodiscard]] Result SetStateVariableRate(std::string_view name, std::chrono::milliseconds interval);
    // That interval (0 when unmoderated); none for a variable that is unknown
    // or sends no events.
    [[nodiscard]] std::optional<std::chrono::milliseconds> GetStateVariableRate(std::string_view name) const;

    [[nodiscard]] EventPublisher &eventPublisher() { return publisher_; }

private:
    [[nodiscard]] std::optional<std::size_t> indexOf(std::string_view name) const;

    const std::string type_;
    const std::string id_;
    const std::string name_;
    const std::string scpdUrl_;
    const std::string controlUrl_;
    const std::string eventUrl_;

    ServiceDescription description_;  // set once, then only read
    bool described_ = false;

    mutable std::mutex mutex_;  // guards values_; taken before the publisher's lock
    std::vector<std::string> values_;  // parallel to description_.stateVariables

    EventPublisher publisher_;
};

}  // namespace upnp
