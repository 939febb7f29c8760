#pragma once

#include <functional>

// The card's format as the controller sees it, and what it may ask of the
// card: to deliver another format than the applications play, which the
// sound server then converts to before capture. An interface only, so that
// the controller and the capture side do not link each other.
struct PcmFormat {
    unsigned rate = 0;  // Hz
    unsigned bits = 0;  // sample size
    unsigned channels = 0;

    [[nodiscard]] bool operator==(const PcmFormat &) const = default;
};

class SourceFormatControl {
public:
    // What is played in, what the card should deliver: the identity keeps it.
    using Choice = std::function<PcmFormat(const PcmFormat &played)>;

    virtual ~SourceFormatControl() = default;
    // From now on, and at every change of what is played, the card delivers
    // choose(played). Called on any thread; choose runs on the card's.
    virtual void deliverAsChosen(Choice choose) = 0;
};
