// How far the connected renderer has played, asked when its audio ends (a
// format change, a long silence) so that its Stop waits for what it holds.
#include "controller/VadMediaController.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kInstanceId = 0;
// The hold runs from the audio's end while the answer is awaited: a
// renderer that takes longer than this to tell gets the estimate instead.
constexpr std::chrono::milliseconds kPositionWait{2000};

}  // namespace

std::optional<upnp::TrackTime> VAD_MediaController::askPlayedTime() {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) return std::nullopt;
    PositionAnswers &answers = positionAnswers;
    void *ask = nullptr;
    {
        const std::lock_guard lock(answers.lock);
        ask = &answers.asks.emplace_back();
    }
    const auto isAsk = [&](const PositionAnswers::Ask &a) { return &a == ask; };
    // kFailure from a renderer whose AVTransport lacks the action.
    if (!upnp::succeeded(GetPositionInfo(renderer, kInstanceId, ask))) {
        const std::lock_guard lock(answers.lock);
        answers.asks.remove_if(isAsk);
        return std::nullopt;
    }
    std::unique_lock lock(answers.lock);
    const auto found = std::find_if(answers.asks.begin(), answers.asks.end(), isAsk);
    if (found == answers.asks.end()) return std::nullopt;
    (void)answers.answered.wait_for(lock, kPositionWait, [&] { return found->answer || answers.abandoned; });
    if (!found->answer) {
        found->givenUp = true;  // kept until its answer comes: no later ask may take its address
        return std::nullopt;
    }
    const std::optional<upnp::TrackTime> relTime = *found->answer;
    answers.asks.erase(found);
    return relTime;
}

void VAD_MediaController::OnGetPositionInfoResult(upnp::Result result, const upnp::DeviceDataReference & /*device*/,
                                                  const std::optional<upnp::TrackTime> &relTime, void *userData) {
    PositionAnswers &answers = positionAnswers;
    {
        const std::lock_guard lock(answers.lock);
        const auto found = std::find_if(answers.asks.begin(), answers.asks.end(),
                                        [userData](const PositionAnswers::Ask &a) { return &a == userData; });
        if (found == answers.asks.end()) return;
        if (found->givenUp) {
            answers.asks.erase(found);
            return;
        }
        found->answer = upnp::succeeded(result) ? relTime : std::nullopt;
    }
    answers.answered.notify_all();
}
