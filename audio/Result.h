#pragma once

#include <cstdint>

// Results of the audio platform: 32-bit codes in the layout callers print with
// "%x". The high bit marks a failure; everything else is a success.
namespace audio {

using Result = std::uint32_t;

inline constexpr Result kOk = 0x00000000;
// Success, nothing done: Stop on a stream that was not running.
inline constexpr Result kFalse = 0x00000001;
// Success, no packet is waiting (GetBuffer).
inline constexpr Result kBufferEmpty = 0x08890001;

inline constexpr Result kNotImplemented = 0x80004001;
inline constexpr Result kNoInterface = 0x80004002;
inline constexpr Result kPointer = 0x80004003;
inline constexpr Result kFail = 0x80004005;
inline constexpr Result kOutOfMemory = 0x8007000E;
inline constexpr Result kInvalidArgument = 0x80070057;
// The text does not fit the buffer it is formatted into.
inline constexpr Result kInsufficientBuffer = 0x8007007A;
// No endpoint with that id, index or role.
inline constexpr Result kNotFound = 0x80070490;
// The backend asked for is not part of this build, or not reachable.
inline constexpr Result kBackendUnavailable = 0x80040111;

inline constexpr Result kNotInitialized = 0x88890001;
inline constexpr Result kAlreadyInitialized = 0x88890002;
// The endpoint was removed (or disabled); its clients are dead.
inline constexpr Result kDeviceInvalidated = 0x88890004;
inline constexpr Result kNotStopped = 0x88890005;
// GetBuffer/ReleaseBuffer called out of turn.
inline constexpr Result kOutOfOrder = 0x88890007;
inline constexpr Result kUnsupportedFormat = 0x88890008;
inline constexpr Result kInvalidSize = 0x88890009;
inline constexpr Result kEventHandleNotSet = 0x88890014;
inline constexpr Result kInvalidDevicePeriod = 0x88890020;

[[nodiscard]] constexpr bool failed(Result result) { return (result & 0x80000000u) != 0; }
[[nodiscard]] constexpr bool succeeded(Result result) { return !failed(result); }

}  // namespace audio
