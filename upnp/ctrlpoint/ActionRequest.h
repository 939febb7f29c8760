#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "upnp/model/DeviceData.h"
#include "upnp/base/Result.h"
#include "upnp/model/ServiceDescription.h"
#include "upnp/soap/SoapMessage.h"

namespace upnp {

// One call of a remote device's action, as a control point makes it: the
// in-arguments its user sets (checked against the service's SCPD), then the
// outcome: the out arguments, a UPnP error code and description, or a
// transport failure. Made by ControlPoint::CreateAction. Its user fills it
// before InvokeAction and reads it in OnActionResponse; the control point
// writes the outcome in between, so nobody touches it while it travels.
class ActionRequest {
public:
    ActionRequest(DeviceDataReference device, ServiceDataReference service, ActionDescription description);

    [[nodiscard]] const std::string &GetActionName() const { return description_.name; }
    [[nodiscard]] const ActionDescription &GetActionDesc() const { return description_; }
    [[nodiscard]] const ServiceDataReference &GetService() const { return service_; }
    [[nodiscard]] const DeviceDataReference &GetDevice() const { return device_; }

    // An in-argument of the action (name ignoring case), with a value its
    // related state variable allows; else kErrorInvalidParameters.
    [[nodiscard]] Result SetArgumentValue(std::string_view name, std::string_view value);
    // An in-argument as set, or an out argument as answered; kFailure when
    // the action has no such argument or it has no value.
    [[nodiscard]] Result GetArgumentValue(std::string_view name, std::string &value) const;

    // 0 unless the device answered with a UPnP error.
    [[nodiscard]] unsigned GetErrorCode() const { return errorCode_; }
    // The device's error description, or what went wrong on the way.
    [[nodiscard]] const std::string &GetErrorDescription() const { return errorDescription_; }
    // Set when no answer came: connection, time-out, size cap, HTTP status, unreadable body.
    [[nodiscard]] const boost::system::error_code &transportError() const { return transportError_; }

    // For the control point: every in-argument in description order, unset ones empty.
    [[nodiscard]] SoapArguments inArguments() const;
    // For the control point: the outcome; kSuccess only for a proper answer.
    [[nodiscard]] Result setAnswer(const SoapAnswer &answer);
    void setTransportFailure(const boost::system::error_code &error, std::string description);

private:
    [[nodiscard]] std::optional<std::size_t> indexOf(std::string_view name) const;

    DeviceDataReference device_;
    ServiceDataReference service_;
    ActionDescription description_;
    std::vector<std::optional<std::string>> values_;  // parallel to description_.arguments
    unsigned errorCode_ = 0;
    std::string errorDescription_;
    boost::system::error_code transportError_;
};

using ActionRequestReference = std::shared_ptr<ActionRequest>;

}  // namespace upnp
