// The connected renderer's volume and mute through its RenderingControl.
#include "controller/VadMediaController.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kInstanceId = 0;

QString uuidOf(const upnp::DeviceDataReference &device) {
    const std::string &uuid = device->GetUUID();
    return QString::fromLatin1(uuid.data(), static_cast<qsizetype>(uuid.size()));
}

int percentOf(std::uint16_t units, const upnp::VolumeRange &range) {
    const int span = range.maximum - range.minimum;
    const int above = std::clamp(static_cast<int>(units), static_cast<int>(range.minimum),
                                 static_cast<int>(range.maximum)) -
                      range.minimum;
    return (above * 100 + span / 2) / span;
}

std::uint16_t unitsOf(int percent, const upnp::VolumeRange &range) {
    const int span = range.maximum - range.minimum;
    return static_cast<std::uint16_t>(range.minimum + (std::clamp(percent, 0, 100) * span + 50) / 100);
}

}  // namespace

void VAD_MediaController::currentRendererChanged(const QString &uuid) { volume.rendererConnected(uuid); }

bool VAD_MediaController::askVolumeAndMute() {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) return false;
    const bool asked = upnp::succeeded(GetVolume(renderer, kInstanceId, upnp::kMasterChannel));
    return upnp::succeeded(GetMute(renderer, kInstanceId, upnp::kMasterChannel)) && asked;
}

bool VAD_MediaController::sendVolume(int percent) {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) return false;
    return upnp::succeeded(
        SetVolume(renderer, kInstanceId, upnp::kMasterChannel, unitsOf(percent, GetVolumeRange(renderer))));
}

bool VAD_MediaController::sendMute(bool muted) {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    return renderer && upnp::succeeded(SetMute(renderer, kInstanceId, upnp::kMasterChannel, muted));
}

void VAD_MediaController::reportVolume(const upnp::DeviceDataReference &device, std::uint16_t units) {
    volume.volumeReported(uuidOf(device), percentOf(units, GetVolumeRange(device)));
}

void VAD_MediaController::OnRenderingControlChanged(const upnp::DeviceDataReference &device,
                                                    const upnp::RenderingControlChange &change) {
    if (!device || device != selectedRenderer()) return;
    if (change.volume) reportVolume(device, *change.volume);
    if (change.mute) volume.muteReported(uuidOf(device), *change.mute);
}

void VAD_MediaController::OnGetVolumeResult(upnp::Result result, const upnp::DeviceDataReference &device,
                                            std::uint16_t units, void *) {
    if (upnp::succeeded(result) && device && device == selectedRenderer()) reportVolume(device, units);
}

void VAD_MediaController::OnGetMuteResult(upnp::Result result, const upnp::DeviceDataReference &device, bool muted,
                                          void *) {
    if (upnp::succeeded(result) && device && device == selectedRenderer()) volume.muteReported(uuidOf(device), muted);
}
