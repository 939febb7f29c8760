/*
 * Walks the system's interface list afresh on every call and turns it into NetworkInterface values
 * or bare addresses. Both public listings share that walk: usableInterfaces asks for
 * multicast-capable, non-loopback interfaces and then narrows them by an environment variable,
 * while localIPv4Addresses takes whatever is up. A failed listing leaves the walk as nullopt;
 * usableInterfaces flattens it to an empty list, and the Result overload of localIPv4Addresses
 * passes it on.
 */
#include "upnp/ssdp/NetworkInterfaces.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

using boost::asio::ip::address_v4;

address_v4 addressOf(const sockaddr *address) {
    return address_v4(ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr));
}

// The first IPv4 address of every interface that is up, in the system's order;
// none when the system cannot list them.
std::optional<std::vector<NetworkInterface>> listUpIPv4Interfaces(bool usableOnly) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    // Frees the list on every way out, exceptions included. The entries point into it, so whatever
    // is kept must be copied.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // An entry may have no address at all, so the null test comes before the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP)) continue;
        if (usableOnly && ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_MULTICAST))) {
            continue;
        }
        const bool known = std::any_of(interfaces.begin(), interfaces.end(),
                                       [&](const NetworkInterface &i) { return i.name == entry->ifa_name; });
        if (known) continue;
        NetworkInterface interface;
        interface.name = entry->ifa_name;
        interface.address = addressOf(entry->ifa_addr);
        interface.netmask = entry->ifa_netmask ? addressOf(entry->ifa_netmask) : address_v4::broadcast();
        interface.index = if_nametoindex(entry->ifa_name);
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

std::vector<NetworkInterface> upIPv4Interfaces(bool usableOnly) {
    return listUpIPv4Interfaces(usableOnly).value_or(std::vector<NetworkInterface>());
}

std::string_view trimmed(std::string_view text) { return trimBlanks(text, " "); }

// The views point into `list`, which must outlive them. Blank entries are dropped: "eth0, ,wlan0"
// gives eth0 and wlan0.
std::vector<std::string_view> namesIn(std::string_view list) {
    std::vector<std::string_view> names;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto name = trimmed(list.substr(0, comma));
        if (!name.empty()) names.push_back(name);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return names;
}

}  // namespace

std::vector<NetworkInterface> narrowInterfaces(std::vector<NetworkInterface> interfaces,
                                               std::string_view names) {
    const auto wanted = namesIn(names);
    if (wanted.empty()) return interfaces;
    // The result keeps the order of `interfaces`, not of the names. Names that match nothing are
    // ignored, so the result can be empty, and Host::Start then fails.
    std::erase_if(interfaces, [&](const NetworkInterface &interface) {
        return std::find(wanted.begin(), wanted.end(), interface.name) == wanted.end();
    });
    return interfaces;
}

std::vector<NetworkInterface> usableInterfaces() {
    const char *names = std::getenv("VELTRANE_INTERFACES");
    return narrowInterfaces(upIPv4Interfaces(true), names ? names : "");
}

std::vector<address_v4> localIPv4Addresses() {
    std::vector<address_v4> addresses;
    static_cast<void>(localIPv4Addresses(addresses));  // an unlistable system has no addresses to give
    return addresses;
}

Result localIPv4Addresses(std::vector<address_v4> &addresses) {
    const auto interfaces = listUpIPv4Interfaces(false);
    if (!interfaces) return kFailure;
    std::vector<address_v4> listed;
    for (const auto &interface : *interfaces) {
        if (interface.address.is_unspecified() || interface.address == address_v4::loopback()) continue;
        listed.push_back(interface.address);
    }
    addresses = std::move(listed);
    return kSuccess;
}

}  // namespace upnp
