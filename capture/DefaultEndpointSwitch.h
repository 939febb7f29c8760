#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/Platform.h"

// Makes the card's playback endpoint the default for every role while the
// program runs, and puts the old default back at the end. The old defaults
// are written to the settings before the switch, so that a run that did not
// end (killed, crashed, power cut) leaves the next start the user's own
// devices to give back. GUI thread only.
class DefaultEndpointSwitch {
public:
    // Endpoint ids, as the platform names them.
    static constexpr char kOriginalPlaybackKey[] = "Original default playback device";
    static constexpr char kOriginalCaptureKey[] = "Original default capture device";

    explicit DefaultEndpointSwitch(std::shared_ptr<audio::Platform> platform);
    // Restores the remembered default, if one was remembered; the capture
    // default too when this start found it on the card.
    ~DefaultEndpointSwitch();
    DefaultEndpointSwitch(const DefaultEndpointSwitch &) = delete;
    DefaultEndpointSwitch &operator=(const DefaultEndpointSwitch &) = delete;

    // Remembers the default playback endpoint of the multimedia role, records
    // it and the capture default in the settings, and prints "Original
    // default device is <name>\n". The card is never remembered: when it is
    // the default (left so by a run that did not end), the recorded endpoint
    // is remembered instead, or without one the first other active endpoint,
    // after a line saying so. Failures are silent.
    void rememberDefault();
    // Every active playback endpoint named exactly "Speakers (Veltrane)"
    // becomes the default for all roles, in enumeration order (so the last
    // one wins). The last platform result.
    [[nodiscard]] audio::Result switchToVirtualCard();

    [[nodiscard]] const std::optional<std::string> &savedEndpointId() const { return savedId_; }
    [[nodiscard]] const std::optional<std::string> &savedCaptureId() const { return savedCaptureId_; }

private:
    const std::shared_ptr<audio::Platform> platform_;
    std::optional<std::string> savedId_;
    std::optional<std::string> savedCaptureId_;  // only when the start found the card's
};

// Console, multimedia, communications in that order; stops at the first
// policy object that cannot be created and returns its code; 0 otherwise
// (the result of each setting is not looked at).
[[nodiscard]] audio::Result setDefaultForAllRoles(audio::Platform &platform,
                                                  const std::string &deviceId);
