#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/base/Result.h"
#include "upnp/model/ServiceDescription.h"
#include "upnp/soap/SoapMessage.h"

namespace upnp {

class Service;

// One invocation of a service action: its arguments (names compared ignoring
// case), its outcome (the out arguments, or an error code and description)
// and the SOAP answer written from them. Lives for one control request.
class Action {
public:
    static constexpr unsigned kInvalidAction = 401;
    static constexpr unsigned kInvalidArgs = 402;
    static constexpr unsigned kActionFailed = 501;
    static constexpr unsigned kArgumentValueOutOfRange = 601;

    Action(const ActionDescription &description, const Service &service);

    [[nodiscard]] const std::string &GetActionName() const { return description_.name; }
    [[nodiscard]] const ActionDescription &GetActionDesc() const { return description_; }
    [[nodiscard]] const Service &GetService() const { return service_; }

    // Takes a request's arguments: each in-argument of the description exactly
    // once, nothing else (else 402 "Invalid or Missing Args"), and string values
    // inside their variable's allowed-value list (else 601 "Argument Value Out
    // of Range"). On failure the error is set and the result is kErrorInvalidParameters.
    [[nodiscard]] Result SetInputArguments(const SoapArguments &arguments);

    // Fails when the action has no such argument or it has no value yet.
    [[nodiscard]] Result GetArgumentValue(std::string_view name, std::string &value) const;
    // Fails (kErrorInvalidParameters) when the action has no such argument.
    [[nodiscard]] Result SetArgumentValue(std::string_view name, std::string_view value);
    // Succeeds when the argument's value equals the expected text, ignoring case.
    [[nodiscard]] Result VerifyArgumentValue(std::string_view name, std::string_view expected) const;
    // Each out argument takes the current value of its related state variable.
    [[nodiscard]] Result SetArgumentsOutFromStateVariable();

    void SetError(unsigned code, std::string_view description);
    [[nodiscard]] unsigned GetErrorCode() const { return errorCode_; }  // 0: none set
    [[nodiscard]] const std::string &GetErrorDescription() const { return errorDescription_; }

    // The fault when an error is set, otherwise the answer with every out
    // argument in description order (empty when never set).
    [[nodiscard]] std::string FormatSoapResponse() const;

private:
    [[nodiscard]] std::optional<std::size_t> indexOf(std::string_view name) const;

    const ActionDescription &description_;
    const Service &service_;
    std::vector<std::optional<std::string>> values_;  // parallel to description_.arguments
    unsigned errorCode_ = 0;
    std::string errorDescription_;
};

}  // namespace upnp
