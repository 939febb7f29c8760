#pragma once

#include <pulse/sample.h>

#include <cstdint>
#include <string>
#include <vector>

// What the pulse backend knows of its card, the null sink "veltrane": the
// sink's format, its monitor, and the applications playing on it. Kept up
// to date from the server's events on the mainloop thread (docs/threads.md).
namespace audio {

struct PulseCard {
    static constexpr char kSinkName[] = "veltrane";
    static constexpr char kDescription[] = "Speakers (Veltrane)";

    struct Input {
        std::uint32_t index = 0;
        bool corked = false;
        pa_sample_spec sampleSpec{};
    };

    bool present = false;
    std::uint32_t sinkIndex = 0;
    pa_sample_spec sinkSpec{};
    std::string monitorName;
    std::vector<Input> inputs;  // the sink inputs on the card's sink, in server order

    [[nodiscard]] bool playing() const {
        for (const Input &input : inputs) {
            if (!input.corked)
                return true;
        }
        return false;
    }
    // The input whose format the capture follows: the first one playing,
    // else the first one; null without inputs.
    [[nodiscard]] const Input *leadingInput() const {
        for (const Input &input : inputs) {
            if (!input.corked)
                return &input;
        }
        return inputs.empty() ? nullptr : &inputs.front();
    }
};

}  // namespace audio
