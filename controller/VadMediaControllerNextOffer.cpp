// The next stream offered to the connected renderer, and what its answer
// means: a specific UPnP error is its word for good; a failure on the way,
// or the generic "Action Failed", is not.
#include "controller/VadMediaController.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint32_t kInstanceId = 0;
constexpr std::string_view kSetNextAction = "SetNextAVTransportURI";
// A renderer answers an action in milliseconds; the playback thread waits no
// longer than this for one that does not (the control point's own time-out
// is far longer).
constexpr std::chrono::milliseconds kAnswerWait{5000};
constexpr unsigned kActionFailed = 501;

}  // namespace

MediaControl::NextOffer VAD_MediaController::offerNextStream() {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    std::string uri;
    std::string metadata;
    {
        const std::lock_guard lock(loadedLock);
        uri = loadedUri;
        metadata = loadedMetadata;
    }
    if (!renderer || uri.empty()) return NextOffer::NotNow;
    void *const offer = nextOfferAnswers.expect();
    // The same live item: a new request for it starts at the live audio.
    if (!upnp::succeeded(SetNextAVTransportURI(renderer, kInstanceId, uri, metadata, offer))) {
        nextOfferAnswers.drop(offer);
        return NextOffer::Refused;  // no such action, or arguments its description refuses
    }
    std::printf("Issuing SetNextAVTransportURI with url=%s\n", uri.c_str());
    std::fflush(stdout);
    std::string detail;
    const NextOffer answer = nextOfferAnswers.wait(offer, kAnswerWait, detail);
    if (answer == NextOffer::Refused)
        std::printf("The renderer refused SetNextAVTransportURI (%s): the end of each stream starts it again\n",
                    detail.c_str());
    else if (answer == NextOffer::NotNow)
        std::printf("SetNextAVTransportURI not taken now (%s): offered again with the next stream\n",
                    detail.c_str());
    std::fflush(stdout);
    return answer;
}

void *VAD_MediaController::NextOfferAnswers::expect() {
    const std::lock_guard lock(lock_);
    return &pending_.emplace_back();
}

void VAD_MediaController::NextOfferAnswers::drop(void *offer) {
    const std::lock_guard lock(lock_);
    pending_.remove_if([offer](const Pending &p) { return &p == offer; });
}

MediaControl::NextOffer VAD_MediaController::NextOfferAnswers::wait(void *offer, std::chrono::milliseconds limit,
                                                                    std::string &detail) {
    std::unique_lock lock(lock_);
    const auto found = std::find_if(pending_.begin(), pending_.end(), [offer](const Pending &p) { return &p == offer; });
    if (found == pending_.end()) return NextOffer::NotNow;
    (void)answered_.wait_for(lock, limit, [&] { return found->answer || abandoned_; });
    if (!found->answer) {
        detail = abandoned_ ? "the controller is going" : "no answer in time";
        // Kept until its answer comes: no later offer may take its address.
        found->givenUp = true;
        return NextOffer::NotNow;
    }
    const NextOffer answer = *found->answer;
    detail = std::move(found->detail);
    pending_.erase(found);
    return answer;
}

void VAD_MediaController::NextOfferAnswers::abandon() {
    {
        const std::lock_guard lock(lock_);
        abandoned_ = true;
    }
    answered_.notify_all();
}

void VAD_MediaController::NextOfferAnswers::OnActionResponse(upnp::Result result,
                                                             const upnp::ActionRequestReference &action,
                                                             void *userData) {
    if (!userData || action->GetActionName() != kSetNextAction) return;
    {
        const std::lock_guard lock(lock_);
        const auto found =
            std::find_if(pending_.begin(), pending_.end(), [userData](const Pending &p) { return &p == userData; });
        if (found == pending_.end()) return;
        if (found->givenUp) {
            pending_.erase(found);
            return;
        }
        if (upnp::succeeded(result)) {
            found->answer = NextOffer::Taken;
        } else if (const unsigned code = action->GetErrorCode(); code != 0) {
            // Any error but the generic one is the renderer's word on the
            // action; Kodi fails with that one while it is still starting.
            found->answer = code == kActionFailed ? NextOffer::NotNow : NextOffer::Refused;
            found->detail = "error " + std::to_string(code) + ": " + action->GetErrorDescription();
        } else {
            // Time-out, connection refused, an HTTP error without a UPnP one:
            // nothing the renderer said of the action itself.
            found->answer = NextOffer::NotNow;
            found->detail = action->GetErrorDescription();
        }
    }
    answered_.notify_all();
}
