#pragma once

#include <cstdint>
#include <string>

#include "audio/Result.h"
#include "audio/Values.h"

// The listener interfaces through which the platform reports endpoint and
// session changes. Callbacks arrive on a thread of the platform, never while
// the platform holds a lock (docs/threads.md); each returns a result the
// platform does not act on.
namespace audio {

enum class InterfaceId { Unknown, SessionEvents, EndpointEvents, Other };

// Reference counted like the platform's own objects: the platform takes a
// reference while a listener is registered.
class Unknown {
public:
    virtual Result QueryInterface(InterfaceId id, void **object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~Unknown() = default;
};

struct PropertyKey {
    std::string formatId;
    std::uint32_t propertyId = 0;
};

// The friendly name of an endpoint.
inline const PropertyKey kFriendlyNameKey{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 14};

// Session events of one audio client's session.
class SessionEvents : public Unknown {
public:
    virtual Result OnDisplayNameChanged(const std::string &name) = 0;
    virtual Result OnIconPathChanged(const std::string &path) = 0;
    virtual Result OnSimpleVolumeChanged(float volume, bool muted) = 0;
    virtual Result OnChannelVolumeChanged(std::uint32_t channelCount, const float *volumes,
                                          std::uint32_t changedChannel) = 0;
    virtual Result OnGroupingParamChanged(const std::string &grouping) = 0;
    virtual Result OnStateChanged(SessionState state) = 0;
    virtual Result OnSessionDisconnected(DisconnectReason reason) = 0;

protected:
    ~SessionEvents() = default;
};

// Endpoint events of the whole platform.
class EndpointEvents : public Unknown {
public:
    virtual Result OnDeviceStateChanged(const std::string &id, std::uint32_t state) = 0;
    virtual Result OnDeviceAdded(const std::string &id) = 0;
    virtual Result OnDeviceRemoved(const std::string &id) = 0;
    virtual Result OnDefaultDeviceChanged(DataFlow flow, Role role, const std::string &id) = 0;
    virtual Result OnPropertyValueChanged(const std::string &id, const PropertyKey &key) = 0;

protected:
    ~EndpointEvents() = default;
};

}  // namespace audio
