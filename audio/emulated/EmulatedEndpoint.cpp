/*
 * Presents one endpoint record as an endpoint object. The record is shared with the platform, so a
 * state change made there shows at the next call, even on objects handed out earlier. Opening a
 * stream also needs the platform itself, which is locked for the length of the call.
 */
#include "audio/emulated/EmulatedEndpoint.h"

#include "audio/emulated/EmulatedStream.h"
#include "audio/emulated/EmulatedTopology.h"

namespace audio {

EmulatedEndpoint::EmulatedEndpoint(std::weak_ptr<EmulatedPlatform> platform,
                                   std::shared_ptr<EmulatedEndpointRecord> record)
    : NamedEndpoint(record->id, record->name),
      platform_(std::move(platform)),
      record_(std::move(record)) {}

Result EmulatedEndpoint::getState(std::uint32_t &state) {
    state = record_->state;
    return kOk;
}

Result EmulatedEndpoint::activateAudioClient(std::shared_ptr<AudioClient> &client) {
    // Cleared first, so every failure below leaves the caller with a null client.
    client.reset();
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    if (!platform || record_->state != kDeviceStateActive)
        return kDeviceInvalidated;
    // The card renders through its socket only; playback endpoints offer no stream.
    if (record_->flow != DataFlow::Capture)
        return kNotImplemented;
    auto stream = std::make_shared<EmulatedStream>(platform_, record_);
    // The platform lists the stream weakly and does not keep it alive.
    platform->addStream(stream);
    client = std::move(stream);
    return kOk;
}

Result EmulatedEndpoint::activateTopology(std::shared_ptr<DeviceTopology> &topology) {
    if (record_->state != kDeviceStateActive)
        return kDeviceInvalidated;
    topology = makeEmulatedTopology();
    return kOk;
}

}  // namespace audio
