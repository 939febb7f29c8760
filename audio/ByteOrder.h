/*
 * Reads and writes 16 and 32-bit numbers byte by byte, lowest byte first, so the result does not
 * depend on the host's byte order or on alignment.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Little-endian fields of the wire formats (WAV, wave format, card blocks).
// Callers check the bounds.
namespace audio {

[[nodiscard]] inline std::uint16_t little16(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

[[nodiscard]] inline std::uint32_t little32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // reach the sign bit.
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

inline void putLittle16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putLittle32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    // The cast keeps only the low eight bits of each shifted value.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace audio
