// How far the connected renderer has played, asked at a format change so
// that its Stop waits for the old stream's end it still holds.
#include "controller/VadMediaController.h"

namespace {

constexpr std::uint32_t kInstanceId = 0;
// The hold runs from the format change while the answer is awaited: a
// renderer that takes longer than this to tell gets the estimate instead.
constexpr std::chrono::milliseconds kPositionWait{2000};

}  // namespace

std::optional<upnp::TrackTime> VAD_MediaController::askPlayedTime() {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) return std::nullopt;
    std::uintptr_t ask = 0;
    {
        const std::lock_guard lock(positionAnswers.lock);
        ask = ++positionAnswers.asked;
        positionAnswers.relTime.reset();
    }
    // kFailure from a renderer whose AVTransport lacks the action.
    if (!upnp::succeeded(GetPositionInfo(renderer, kInstanceId, reinterpret_cast<void *>(ask)))) return std::nullopt;
    std::unique_lock lock(positionAnswers.lock);
    if (!positionAnswers.answered.wait_for(lock, kPositionWait, [&] {
            return positionAnswers.answeredAsk == ask || positionAnswers.abandoned;
        }) ||
        positionAnswers.answeredAsk != ask)
        return std::nullopt;
    return positionAnswers.relTime;
}

void VAD_MediaController::OnGetPositionInfoResult(upnp::Result result, const upnp::DeviceDataReference & /*device*/,
                                                  const std::optional<upnp::TrackTime> &relTime, void *userData) {
    {
        const std::lock_guard lock(positionAnswers.lock);
        if (reinterpret_cast<std::uintptr_t>(userData) != positionAnswers.asked) return;  // an ask given up
        positionAnswers.answeredAsk = positionAnswers.asked;
        positionAnswers.relTime = upnp::succeeded(result) ? relTime : std::nullopt;
    }
    positionAnswers.answered.notify_all();
}
