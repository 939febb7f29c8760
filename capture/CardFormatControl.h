#pragma once

#include <memory>

#include "audio/Platform.h"
#include "playback/SourceFormat.h"

// The controller's word on the card's format, passed to the audio platform.
// Holds the platform weakly: it goes when the main window lets it go. A
// backend that cannot convert says so on the console, once, when a renderer
// would have a common format converted, and plays as it is.
class CardFormatControl : public SourceFormatControl {
public:
    explicit CardFormatControl(std::weak_ptr<audio::Platform> platform) : platform_(std::move(platform)) {}

    // Returns once the live streams' header announces a format the choice
    // keeps (within half a second), so that a stream asked for next has it.
    void deliverAsChosen(Choice choose) override;

private:
    const std::weak_ptr<audio::Platform> platform_;
    bool toldCannot_ = false;  // only the controller calls, one call at a time
};
