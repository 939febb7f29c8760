#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace upnp {

inline constexpr const char *kSsdpGroupAddress = "239.255.255.250";
inline constexpr std::uint16_t kSsdpPort = 1900;
inline constexpr const char *kSsdpGroupHost = "239.255.255.250:1900";
// Larger datagrams are refused: SSDP messages are a few hundred bytes.
inline constexpr std::size_t kMaxSsdpDatagramBytes = 8192;
// What a message without a readable CACHE-CONTROL max-age is taken to mean.
inline constexpr std::chrono::seconds kDefaultSsdpMaxAge{1800};

// "M-SEARCH * HTTP/1.1": a control point looking for devices.
struct SsdpSearch {
    std::string host = kSsdpGroupHost;
    std::string searchTarget;                 // ST
    std::optional<unsigned> maxWaitSeconds;   // MX; none when missing or not a number
    std::string userAgent;
    bool operator==(const SsdpSearch &) const = default;
};

enum class SsdpNotifySubtype { Alive, ByeBye, Update };

// What tells one start of a device from the next, when it sends them: a
// device that restarts under the same UUID announces new ones.
struct SsdpBootMarks {
    std::optional<std::uint32_t> bootId;  // BOOTID.UPNP.ORG
    // The NLS header that OPT names ("01-NLS" from pupnp devices): a new
    // value at every start of the device's UPnP stack.
    std::string locationSignature;
    bool operator==(const SsdpBootMarks &) const = default;
};

// "NOTIFY * HTTP/1.1": a device announcing itself, leaving, or telling that
// its next BOOTID will be another (ssdp:update). Location belongs to
// ssdp:alive and ssdp:update, maxAge and server to ssdp:alive only.
struct SsdpNotify {
    std::string host = kSsdpGroupHost;
    SsdpNotifySubtype subtype = SsdpNotifySubtype::Alive;
    std::string notificationType;    // NT
    std::string uniqueServiceName;   // USN
    std::string location;
    std::chrono::seconds maxAge = kDefaultSsdpMaxAge;
    std::string server;
    SsdpBootMarks boot;
    std::optional<std::uint32_t> nextBootId;  // NEXTBOOTID.UPNP.ORG, ssdp:update only
    bool operator==(const SsdpNotify &) const = default;
};

// "HTTP/1.1 200 OK": a device answering a search. EXT is always empty.
struct SsdpSearchResponse {
    std::chrono::seconds maxAge = kDefaultSsdpMaxAge;
    std::string date;
    std::string location;
    std::string server;
    std::string searchTarget;        // ST
    std::string uniqueServiceName;   // USN
    SsdpBootMarks boot;
    bool operator==(const SsdpSearchResponse &) const = default;
};

using SsdpMessage = std::variant<SsdpSearch, SsdpNotify, SsdpSearchResponse>;

// None for anything that is not a complete, well-formed SSDP message with
// the headers its kind requires. Header names match ignoring case.
[[nodiscard]] std::optional<SsdpMessage> parseSsdpMessage(std::string_view datagram);

[[nodiscard]] std::string serialize(const SsdpSearch &search);
[[nodiscard]] std::string serialize(const SsdpNotify &notify);
[[nodiscard]] std::string serialize(const SsdpSearchResponse &response);

}  // namespace upnp
