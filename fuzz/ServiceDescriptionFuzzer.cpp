// An SCPD as the control point reads it from a service's SCPDURL, and what it
// then makes of it: the tables hold what parse promises, each in-argument
// takes the values its variable allows, and the control request for each
// action reads back as that action with its arguments.
#include <algorithm>
#include <memory>
#include <string>

#include "fuzz/FuzzInput.h"
#include "upnp/base/TextCase.h"
#include "upnp/ctrlpoint/ActionRequest.h"
#include "upnp/model/ServiceData.h"
#include "upnp/model/ServiceDescription.h"
#include "upnp/soap/SoapMessage.h"

namespace {

// Fixed, not fuzzed: checkCall puts this type into the header and the body and expects it back
// from both, so only the names and values in the SCPD vary.
constexpr std::string_view kServiceType = "urn:schemas-upnp-org:service:AVTransport:1";

// Compares each pair once: for three entries 0-1, 0-2 and 1-2. Case is ignored, so "Play" beside
// "PLAY" counts as a duplicate.
template <typename Named>
void expectNamesUnique(const std::vector<Named> &entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FUZZ_EXPECT(!entries[i].name.empty());
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            FUZZ_EXPECT(!upnp::equalsIgnoringCase(entries[i].name, entries[j].name));
    }
}

void checkTables(const upnp::ServiceDescription &description) {
    FUZZ_EXPECT(!description.stateVariables.empty());
    expectNamesUnique(description.stateVariables);
    expectNamesUnique(description.actions);
    for (const upnp::StateVariableDescription &variable : description.stateVariables) {
        FUZZ_EXPECT(!variable.dataType.empty());
        // Addresses are compared, not names: the lookup must lead to this very entry, not to
        // another that merely looks alike.
        FUZZ_EXPECT(description.findStateVariable(variable.name) == &variable);
    }
    for (const upnp::ActionDescription &action : description.actions) {
        FUZZ_EXPECT(description.findAction(action.name) == &action);
        expectNamesUnique(action.arguments);
        // checkCall dereferences this lookup without a null check, so it has to run after this has
        // held for every argument.
        for (const upnp::ArgumentDescription &argument : action.arguments)
            FUZZ_EXPECT(description.findStateVariable(argument.relatedStateVariable) != nullptr);
    }
}

// What the control point does for a call of the action: sets its
// in-arguments, then formats the SOAPACTION header and the body.
void checkCall(const upnp::ServiceDataReference &service, const upnp::ActionDescription &action) {
    upnp::ActionRequest call(nullptr, service, action);
    for (const upnp::ArgumentDescription &argument : action.arguments) {
        const upnp::StateVariableDescription &variable =
            *service->description().findStateVariable(argument.relatedStateVariable);
        const bool in = argument.direction == upnp::ArgumentDescription::Direction::In;
        // The equality tests both directions: an in-argument must accept each value its variable
        // allows, an out-argument must refuse even those.
        for (const std::string &allowed : variable.allowedValues)
            FUZZ_EXPECT(upnp::succeeded(call.SetArgumentValue(argument.name, allowed)) == in);
        // The result is dropped, so a default that the argument refuses does not count as a
        // failure.
        if (in && variable.defaultValue) (void)call.SetArgumentValue(argument.name, *variable.defaultValue);
    }
    // In-arguments left without a value above count too: two in and one out must give 2, whether
    // or not the SCPD lists any values for them.
    const upnp::SoapArguments arguments = call.inArguments();
    FUZZ_EXPECT(arguments.size() == static_cast<std::size_t>(std::ranges::count_if(action.arguments, [](const auto &a) {
                    return a.direction == upnp::ArgumentDescription::Direction::In;
                })));

    const std::string soapAction = std::string(kServiceType) + "#" + action.name;
    // A CR or LF in the action name would break the header line. Without the cast, bytes from 0x80
    // up would be negative where char is signed, and UTF-8 names would fail here.
    FUZZ_EXPECT(std::ranges::none_of(soapAction, [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
    upnp::SoapActionHeader header;
    FUZZ_EXPECT(upnp::SoapActionHeader::parse("\"" + soapAction + "\"", header));
    FUZZ_EXPECT(header.serviceType == kServiceType && header.actionName == action.name);

    upnp::SoapRequest request;
    FUZZ_EXPECT(upnp::succeeded(upnp::SoapRequest::parse(upnp::formatSoapRequest(kServiceType, action.name, arguments), request)));
    FUZZ_EXPECT(request.serviceType == kServiceType && request.actionName == action.name);
    // Equal sizes come first, as they keep the index below in range for both lists; the names must
    // then match in order.
    FUZZ_EXPECT(request.arguments.size() == arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) FUZZ_EXPECT(request.arguments[i].first == arguments[i].first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    upnp::ServiceDescription description;
    // Text that parse refuses promises nothing, so the run ends before the tables are looked at.
    if (!upnp::succeeded(upnp::ServiceDescription::parse(asText(data, size), description))) return 0;
    checkTables(description);
    const auto service = std::make_shared<upnp::ServiceData>(std::string(kServiceType), "urn:upnp-org:serviceId:AVTransport",
                                                             "/scpd.xml", "/control", "/event");
    service->setDescription(description);
    // The actions are taken from the service's own description, the same one in which checkCall
    // looks up their variables.
    for (const upnp::ActionDescription &action : service->description().actions) checkCall(service, action);
    return 0;
}
