#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The fuzzer's bytes as text.
[[nodiscard]] inline std::string_view asText(const std::uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

// A broken promise of the code under test: libFuzzer reports the input.
#define FUZZ_EXPECT(condition) \
    do {                       \
        if (!(condition)) __builtin_trap(); \
    } while (false)
