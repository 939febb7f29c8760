#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upnp/base/Result.h"

namespace upnp {

inline constexpr const char *kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char *kSoapEncodingStyle = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char *kUpnpControlNamespace = "urn:schemas-upnp-org:control-1-0";

// SOAPACTION: "<service type>#<action name>", quoted or not.
struct SoapActionHeader {
    std::string serviceType;
    std::string actionName;

    // False when the value lacks the "#" or either part.
    [[nodiscard]] static bool parse(std::string_view value, SoapActionHeader &header);
};

// The body of a control request: the action element inside the envelope's
// Body, matched by namespace (whatever the prefixes), and its arguments.
struct SoapRequest {
    std::string serviceType;  // the action element's namespace URI
    std::string actionName;   // its local name
    std::vector<std::pair<std::string, std::string>> arguments;  // local name, text; body order

    // kErrorInvalidParameters for text that is not XML or not a SOAP envelope
    // with an action element in its Body.
    [[nodiscard]] static Result parse(std::string_view body, SoapRequest &request);
};

using SoapArguments = std::vector<std::pair<std::string, std::string>>;  // name, value

// "<ActionName>Response" in the service type's namespace, arguments in the order given.
[[nodiscard]] std::string formatSoapResponse(std::string_view serviceType, std::string_view actionName,
                                             const SoapArguments &outArguments);

// A UPnPError fault with the code and description.
[[nodiscard]] std::string formatSoapFault(unsigned errorCode, std::string_view errorDescription);

// A control request's body: "<ActionName>" in the service type's namespace,
// arguments in the order given.
[[nodiscard]] std::string formatSoapRequest(std::string_view serviceType, std::string_view actionName,
                                            const SoapArguments &inArguments);

// The body of a control answer, as a control point reads it: the out
// arguments of "<ActionName>Response" (the name matched ignoring case,
// whatever its namespace), or the code and description of a UPnPError fault.
struct SoapAnswer {
    bool fault = false;
    SoapArguments arguments;  // local name, text; body order
    unsigned errorCode = 0;
    std::string errorDescription;

    // kErrorInvalidParameters for text that is not a SOAP envelope holding
    // either that response element or a fault with a numeric UPnP error code.
    [[nodiscard]] static Result parse(std::string_view body, std::string_view actionName, SoapAnswer &answer);
};

}  // namespace upnp
