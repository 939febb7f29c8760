/*
 * Presents a sound server device as an endpoint whose state is looked up anew at each query. Calls
 * first turn the weak platform link into a strong one, then take the mainloop lock before touching
 * the platform's devices or streams.
 */
#include "audio/pulse/PulseEndpoint.h"

#include "audio/pulse/PulseStream.h"

namespace audio {

// Only the name and description are kept; the server's index is dropped, and later lookups go by
// id and flow.
PulseEndpoint::PulseEndpoint(std::weak_ptr<PulsePlatform> platform, PulseDevice device,
                             DataFlow flow)
    : NamedEndpoint(std::move(device.name), std::move(device.description)),
      platform_(std::move(platform)),
      flow_(flow) {}

Result PulseEndpoint::getState(std::uint32_t &state) {
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    // Declared after platform so that it is released first, while the mainloop it refers to is
    // still held alive.
    PulseLock lock(*platform->mainloop_);
    state = platform->device(flow_, id()) ? kDeviceStateActive : kDeviceStateNotPresent;
    return kOk;
}

Result PulseEndpoint::activateAudioClient(std::shared_ptr<AudioClient> &client) {
    // Cleared up front, so the caller gets a null client on every failure path.
    client.reset();
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    // Applications play into sinks themselves; only sources offer a stream.
    if (flow_ != DataFlow::Capture)
        return kNotImplemented;
    PulseLock lock(*platform->mainloop_);
    std::shared_ptr<PulseStream> stream;
    const Result result = platform->createStream(id(), stream);
    if (succeeded(result))
        client = std::move(stream);
    return result;
}

// A sound server's devices have no hardware inputs to select.
Result PulseEndpoint::activateTopology(std::shared_ptr<DeviceTopology> &topology) {
    topology.reset();
    return kNotImplemented;
}

}  // namespace audio
