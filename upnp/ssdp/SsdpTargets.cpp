/*
 * Works out which NT and USN pairs a device tree announces and which of them answer a search.
 * ssdpTargets flattens the tree, and targetsAnswering filters such a list, rewriting a pair when a
 * lower version of its type is asked for. Repeats are dropped while first-seen order is kept.
 */
#include "upnp/ssdp/SsdpTargets.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace upnp {
namespace {

void addUnique(std::vector<SsdpTarget> &targets, SsdpTarget target) {
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
        targets.push_back(std::move(target));
    }
}

void addDevice(std::vector<SsdpTarget> &targets, const AdvertisedDevice &device) {
    const std::string udn = "uuid:" + device.uuid;
    addUnique(targets, {udn, udn});
    addUnique(targets, {device.deviceType, udn + "::" + device.deviceType});
    // Two services of the same type in one device give equal pairs, so that type is announced
    // once.
    for (const auto &serviceType : device.serviceTypes) {
        addUnique(targets, {serviceType, udn + "::" + serviceType});
    }
    for (const auto &embedded : device.embedded) addDevice(targets, embedded);
}

struct VersionedType {
    std::string_view name;  // up to and including the last ':'
    unsigned version = 0;
};

// "urn:domain:device|service:type:version".
std::optional<VersionedType> versionedType(std::string_view type) {
    if (type.substr(0, 4) != "urn:") return std::nullopt;
    // The "urn:" prefix guarantees a colon, so rfind always succeeds here.
    const auto colon = type.rfind(':');
    const auto digits = type.substr(colon + 1);
    unsigned version = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    // The whole tail must be a number: "2" passes, while "", "2a" and an overflowing value don't.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return VersionedType{type.substr(0, colon + 1), version};
}

// Carrying version 3 accepts requests for 1 and 2; 0, 3 and 4 give false, and the caller matches 3
// as an equal string.
bool carriesLowerVersion(std::string_view carried, std::string_view requested) {
    const auto have = versionedType(carried);
    const auto want = versionedType(requested);
    return have && want && have->name == want->name && want->version >= 1 &&
           want->version < have->version;
}

}  // namespace

std::vector<SsdpTarget> ssdpTargets(const AdvertisedDevice &root) {
    std::vector<SsdpTarget> targets;
    targets.push_back({"upnp:rootdevice", "uuid:" + root.uuid + "::upnp:rootdevice"});
    addDevice(targets, root);
    return targets;
}

std::vector<SsdpTarget> targetsAnswering(const std::vector<SsdpTarget> &targets,
                                         std::string_view searchTarget) {
    if (searchTarget == "ssdp:all") return targets;
    std::vector<SsdpTarget> answers;
    for (const auto &target : targets) {
        if (target.notificationType == searchTarget) {
            addUnique(answers, target);
        } else if (carriesLowerVersion(target.notificationType, searchTarget)) {
            const auto udn = target.uniqueServiceName.substr(0, target.uniqueServiceName.find("::"));
            // Carried versions 2 and 3 of one type both turn into the same answer to a request for
            // 1, hence addUnique.
            addUnique(answers, {std::string(searchTarget), udn + "::" + std::string(searchTarget)});
        }
    }
    return answers;
}

}  // namespace upnp
