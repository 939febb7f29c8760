/*
 * Defines the numeric values that endpoints, streams and sessions exchange with their callers, so
 * changing a number changes the interface.
 */
#pragma once

#include <cstdint>

// The platform's enumerations, with the values callers rely on.
namespace audio {

enum class DataFlow : int { Render = 0, Capture = 1 };
// One more than the highest DataFlow value; it must grow with the enumeration, as kRoleCount must
// with Role.
inline constexpr int kDataFlowCount = 2;

enum class Role : int { Console = 0, Multimedia = 1, Communications = 2 };
inline constexpr int kRoleCount = 3;

// Endpoint states, also used as a mask when enumerating.
inline constexpr std::uint32_t kDeviceStateActive = 0x1;
// Each state has a bit of its own so that states can be combined: active or unplugged is 0x1 | 0x8
// = 0x9.
inline constexpr std::uint32_t kDeviceStateDisabled = 0x2;
inline constexpr std::uint32_t kDeviceStateNotPresent = 0x4;
inline constexpr std::uint32_t kDeviceStateUnplugged = 0x8;

inline constexpr int kShareModeShared = 0;
inline constexpr int kShareModeExclusive = 1;

inline constexpr std::uint32_t kStreamFlagsEventCallback = 0x40000;
inline constexpr std::uint32_t kStreamFlagsNoPersist = 0x80000;

// GetBuffer flags.
inline constexpr std::uint32_t kBufferFlagsDataDiscontinuity = 0x1;
inline constexpr std::uint32_t kBufferFlagsSilent = 0x2;

enum class SessionState : int { Inactive = 0, Active = 1, Expired = 2 };

enum class DisconnectReason : int {
    DeviceRemoval = 0,
    ServerShutdown = 1,
    FormatChanged = 2,
    SessionLogoff = 3,
    SessionDisconnected = 4,
    ExclusiveModeOverride = 5,
};

// Durations are in 100-ns units.
using ReferenceTime = std::int64_t;
// 1 ms is 10,000 units of 100 ns, so 3 ms is written as 30,000.
inline constexpr ReferenceTime kReferenceTimePerMillisecond = 10'000;

// Topology.
enum class ConnectorFlow : int { In = 0, Out = 1 };
enum class ConnectorType : int {
    UnknownConnector = 0,
    PhysicalInternal = 1,
    PhysicalExternal = 2,
    SoftwareIo = 3,
    SoftwareFixed = 4,
    Network = 5,
};
enum class PartType : int { Connector = 0, Subunit = 1 };

}  // namespace audio
