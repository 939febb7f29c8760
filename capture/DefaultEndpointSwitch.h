#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/Platform.h"

// Makes the card's playback endpoint the default for every role while the
// program runs, and puts the old default back at the end. GUI thread only.
class DefaultEndpointSwitch {
public:
    explicit DefaultEndpointSwitch(std::shared_ptr<audio::Platform> platform);
    // Restores the remembered default, if one was remembered.
    ~DefaultEndpointSwitch();
    DefaultEndpointSwitch(const DefaultEndpointSwitch &) = delete;
    DefaultEndpointSwitch &operator=(const DefaultEndpointSwitch &) = delete;

    // Remembers the default playback endpoint of the multimedia role and
    // prints "Original default device is <name>\n". Failures are silent.
    void rememberDefault();
    // Every active playback endpoint named exactly "Speakers (Veltrane)"
    // becomes the default for all roles, in enumeration order (so the last
    // one wins). The last platform result.
    [[nodiscard]] audio::Result switchToVirtualCard();

    [[nodiscard]] const std::optional<std::string> &savedEndpointId() const { return savedId_; }

private:
    const std::shared_ptr<audio::Platform> platform_;
    std::optional<std::string> savedId_;
};

// Console, multimedia, communications in that order; stops at the first
// policy object that cannot be created and returns its code; 0 otherwise
// (the result of each setting is not looked at).
[[nodiscard]] audio::Result setDefaultForAllRoles(audio::Platform &platform,
                                                  const std::string &deviceId);
