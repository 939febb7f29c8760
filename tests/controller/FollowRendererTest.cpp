// The controller following its renderer: the renderer's transport events
// fed by hand to MediaControl, whose actions are recorded. Timings are
// shortened; their order and proportions are the program's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/MediaControl.h"
#include "controller/OldStreamHold.h"
#include "tests/support/Eventually.h"
#include "tests/support/StdoutCapture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using Report = MediaControl::TransportReport;

constexpr const char *kOurUri = "http://10.0.0.1:50000/%25/Halvern%20Stream.wav";
constexpr const char *kOtherUri = "http://10.0.0.9:8000/radio.mp3";
constexpr const char *kRendererAddress = "10.0.0.2";

MediaControl::FollowTiming fastTiming() {
    MediaControl::FollowTiming timing;
    timing.firstRetry = 40ms;
    timing.tries = 3;
    timing.stableAfter = 600ms;
    timing.echoWindow = 150ms;
    timing.confirmWait = 300ms;
    timing.ranOutWindow = 2s;
    timing.stopSettle = 100ms;
    timing.startSettle = 100ms;
    timing.reopenWait = 150ms;
    return timing;
}

// One renderer, "r"; every action recorded with its time. With takesNext,
// its AVTransport has SetNextAVTransportURI ("next").
class RecordingControl : public MediaControl {
public:
    explicit RecordingControl(MediaControl::FollowTiming timing = fastTiming(), bool takesNext = false)
        : MediaControl(timing), takesNext_(takesNext) {}
    ~RecordingControl() override { endPlayback(); }

    [[nodiscard]] QMap<QString, QString> availableRenderers() override { return {{"r", "Renderer"}}; }
    bool selectRenderer(const QString &uuid) override { return uuid == "r"; }
    void setReady(bool /*ready*/) override {}
    [[nodiscard]] bool isReady() const override { return true; }
    bool selectOwnMediaServer() override { return true; }
    [[nodiscard]] QString connectedRenderer() override { return "r"; }
    [[nodiscard]] bool rendererAt(const std::string &address) override { return address == kRendererAddress; }
    bool loadLiveStream() override {
        record("load");
        liveStreamLoaded(kOurUri);
        return true;
    }
    // What it answers GetPositionInfo with; by default it cannot tell.
    void tellPlayedTime(std::optional<upnp::TrackTime> played) {
        const std::lock_guard lock(lock_);
        played_ = played;
    }
    [[nodiscard]] int positionAsks() {
        const std::lock_guard lock(lock_);
        return positionAsks_;
    }

    [[nodiscard]] std::vector<std::string> actions() {
        const std::lock_guard lock(lock_);
        return actions_;
    }
    [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> loadTimes() {
        const std::lock_guard lock(lock_);
        return loads_;
    }
    [[nodiscard]] std::size_t count() { return actions().size(); }
    // The actions since the first `from`.
    [[nodiscard]] std::vector<std::string> since(std::size_t from) {
        const std::vector<std::string> all = actions();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

protected:
    bool sendPlay() override { return record("play"); }
    bool sendStop() override { return record("stop"); }
    NextOffer offerNextStream() override {
        return takesNext_ && record("next") ? NextOffer::Taken : NextOffer::Refused;
    }
    std::optional<upnp::TrackTime> askPlayedTime() override {
        const std::lock_guard lock(lock_);
        ++positionAsks_;
        return played_;
    }

private:
    bool record(const char *action) {
        const std::lock_guard lock(lock_);
        actions_.emplace_back(action);
        if (std::string(action) == "load") loads_.push_back(std::chrono::steady_clock::now());
        return true;
    }

    const bool takesNext_;
    std::mutex lock_;
    std::vector<std::string> actions_;
    std::vector<std::chrono::steady_clock::time_point> loads_;
    std::optional<upnp::TrackTime> played_;
    int positionAsks_ = 0;
};

Report stateReport(const char *state) { return Report{state, std::nullopt, std::nullopt, std::nullopt}; }

// What gmediarender and Rygel send as they start our stream.
Report playingOurs() { return Report{"PLAYING", "OK", kOurUri, kOurUri}; }

class FollowTest : public ::testing::Test {
protected:
    // gtest writes its failures to the captured output too.
    void TearDown() override {
        const std::string text = output_.finish();
        if (HasFailure()) std::fputs(text.c_str(), stderr);
    }

    // Connected, and the renderer said it plays our stream.
    void connectAndPlay() {
        ASSERT_TRUE(control_.connectRenderer("r"));
        ASSERT_EQ(control_.actions(), (std::vector<std::string>{"stop", "load", "play"}));
        control_.rendererReported(playingOurs());
    }
    // True when a load and a play follow the actions up to `from` within the time.
    bool restartedAfter(std::size_t from, std::chrono::milliseconds within = 1s) {
        return eventually([&] { return control_.since(from) == std::vector<std::string>{"load", "play"}; }, within);
    }
    // Nothing sent after `from` for a while longer than every back-off.
    bool quietAfter(std::size_t from) {
        std::this_thread::sleep_for(500ms);
        return control_.count() == from;
    }

    StdoutCapture output_;
    RecordingControl control_;
};

// What each renderer event means, right after it played our stream.
TEST_F(FollowTest, EachStopOfTheRendererIsJudgedByWhatItTold) {
    enum class Outcome { Restarted, LeftAlone, Nothing };
    struct Case {
        const char *what;
        std::vector<Report> reports;
        bool streamRanOut;
        Outcome outcome;
        const char *line;
        bool toldUri = true;  // the renderer reported our URI as it started
        // It took the next stream: at the end it should have gone on.
        bool takesNext = false;
    };
    const std::vector<Case> cases = {
        // gmediarender at the end of a stream, or when it fails: the URIs go.
        {"end of stream, URI cleared", {Report{"STOPPED", std::nullopt, "", ""}}, false, Outcome::Restarted,
         "Renderer dropped our stream: starting it again in 40 ms, try 1 of 3\n"},
        {"media dropped", {stateReport("NO_MEDIA_PRESENT")}, false, Outcome::Restarted,
         "Renderer dropped our stream: starting it again"},
        {"error", {Report{"STOPPED", "ERROR_OCCURRED", std::nullopt, std::nullopt}}, false, Outcome::Restarted,
         "Renderer reported an error: starting it again"},
        {"error while it still says PLAYING", {Report{std::nullopt, "ERROR_OCCURRED", std::nullopt, std::nullopt}},
         false, Outcome::Restarted, "Renderer reported an error: starting it again"},
        // Rygel at the end of a stream, had it not gone on with the next: only
        // the state; our server saw the end.
        {"end of stream, URI kept, the stream ran out", {stateReport("STOPPED")}, true, Outcome::Restarted,
         "Renderer reached the end of our stream: starting it again", true, true},
        // The same from a user's Stop: no end of ours was served.
        {"Stop from another control point", {stateReport("STOPPED")}, false, Outcome::LeftAlone,
         "Renderer was stopped by another control point: left alone until the next Connect\n"},
        {"Pause from another control point", {stateReport("PAUSED_PLAYBACK")}, false, Outcome::LeftAlone,
         "Renderer was paused by another control point: left alone"},
        {"another URI while playing", {Report{std::nullopt, std::nullopt, kOtherUri, kOtherUri}}, false,
         Outcome::LeftAlone, "Renderer was given another URI: left alone"},
        {"another URI, then stopped", {Report{std::nullopt, std::nullopt, kOtherUri, std::nullopt},
                                       stateReport("STOPPED")},
         true, Outcome::LeftAlone, "Renderer was given another URI: left alone", true, true},
        // A renderer that never told its URI: its stop may be of what it held before.
        {"stopped, our URI never told", {stateReport("STOPPED")}, true, Outcome::Nothing, "", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StdoutCapture output;
        RecordingControl control(fastTiming(), c.takesNext);
        ASSERT_TRUE(control.connectRenderer("r"));
        control.rendererReported(c.toldUri ? playingOurs() : stateReport("PLAYING"));
        std::this_thread::sleep_for(200ms);  // past the window in which a stop answers our own Stop
        if (c.streamRanOut) control.streamRanOut(kRendererAddress);
        const std::size_t before = control.count();
        for (const Report &report : c.reports) control.rendererReported(report);
        if (c.outcome == Outcome::Restarted) {
            EXPECT_TRUE(eventually([&] { return control.since(before) == std::vector<std::string>{"load", "play"}; },
                                   1s))
                << ::testing::PrintToString(control.actions());
            EXPECT_FALSE(control.turnedOff());
            EXPECT_TRUE(control.rendererPlays());
        } else {
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(control.count(), before) << ::testing::PrintToString(control.actions());
            const bool leftAlone = c.outcome == Outcome::LeftAlone;
            EXPECT_EQ(control.turnedOff(), leftAlone) << "as after Turn off";
            EXPECT_EQ(control.rendererPlays(), !leftAlone);
        }
        const std::string text = output.finish();
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
        if (HasFailure()) std::fputs(text.c_str(), stderr);
    }
}

// A renderer still stopping the old stream may drop the new one: the new
// stream is loaded once it said STOPPED, or after stopSettle without a word.
TEST(FollowNewStream, WaitsForTheRenderersStoppedBeforeTheNewStream) {
    MediaControl::FollowTiming timing = fastTiming();
    timing.stopSettle = 3s;
    RecordingControl control(timing);
    ASSERT_TRUE(control.connectRenderer("r"));
    control.rendererReported(playingOurs());
    control.playNewStream({});
    ASSERT_TRUE(eventually([&] { return control.count() == 4; }, 1s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(control.since(3), std::vector<std::string>{"stop"}) << "loaded before the renderer stopped";
    control.rendererReported(stateReport("STOPPED"));
    EXPECT_TRUE(eventually([&] { return control.since(3) == std::vector<std::string>{"stop", "load", "play"}; }, 1s))
        << ::testing::PrintToString(control.actions());
}

// Rygel stopped while still starting our Play hangs: a Stop waits for the
// renderer's PLAYING, or startSettle without it.
TEST(FollowNewStream, AStopRightAfterAPlayWaitsForTheRendererToStart) {
    MediaControl::FollowTiming timing = fastTiming();
    timing.startSettle = 3s;
    RecordingControl control(timing);
    ASSERT_TRUE(control.connectRenderer("r"));
    control.playNewStream({});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(control.since(3), std::vector<std::string>{}) << "stopped before the renderer started";
    control.rendererReported(stateReport("TRANSITIONING"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(control.since(3), std::vector<std::string>{});
    control.rendererReported(playingOurs());
    EXPECT_TRUE(eventually([&] { return control.since(3) == std::vector<std::string>{"stop", "load", "play"}; }, 1s))
        << ::testing::PrintToString(control.actions());

    timing.startSettle = 200ms;
    RecordingControl silent(timing);
    ASSERT_TRUE(silent.connectRenderer("r"));
    silent.playNewStream({});
    EXPECT_TRUE(eventually([&] { return silent.since(3) == std::vector<std::string>{"stop", "load", "play"}; }, 1s))
        << "a renderer that never tells it started is stopped anyway";
}

// The renderer still holds the old stream's end (or the audio's before a
// gap): the Stop waits until it has played it, unless the user connects or
// turns off meanwhile, and audio back before a gap's Stop leaves it playing.
TEST_F(FollowTest, AStopWaitsUntilTheRendererPlayedWhatItHolds) {
    connectAndPlay();
    const auto asked = std::chrono::steady_clock::now();
    control_.playNewStream(400ms);
    ASSERT_TRUE(eventually([&] { return control_.count() == 6; }, 2s));
    EXPECT_GE(control_.loadTimes().back() - asked, 400ms) << "the stop cut what the renderer held";
    control_.rendererReported(playingOurs());

    control_.pauseStream(300ms);
    std::this_thread::sleep_for(100ms);
    control_.resumeStream();
    EXPECT_TRUE(quietAfter(6)) << "audio back before the Stop: " << ::testing::PrintToString(control_.actions());

    control_.pauseStream(300ms);
    EXPECT_TRUE(eventually([&] { return control_.since(6) == std::vector<std::string>{"stop"}; }, 2s));
    control_.resumeStream();
    EXPECT_TRUE(restartedAfter(7));
    control_.rendererReported(playingOurs());

    control_.playNewStream(10000ms);
    std::this_thread::sleep_for(100ms);
    const auto turnedOff = std::chrono::steady_clock::now();
    control_.turnOff();
    EXPECT_LT(std::chrono::steady_clock::now() - turnedOff, 2s) << "the user waited for the old stream's end";
    EXPECT_EQ(control_.since(9), std::vector<std::string>{"stop"}) << "nothing played after the user turned off";
}

// At a format change a renderer that tells its position is held for what it
// still has to play of what its own address was delivered, however little
// it was sent ahead; the ring hears the hold before it begins.
TEST(FollowHoldTest, TheStopWaitsForWhatTheRendererSaysItStillHasToPlay) {
    struct Case {
        const char *name;
        std::optional<upnp::TrackTime> played;
        std::vector<std::pair<std::string, std::chrono::milliseconds>> delivered;
        std::chrono::milliseconds hold;
        int asks;
    };
    const std::chrono::milliseconds margin = oldstreamhold::kOutputMargin;
    const Case cases[] = {
        {"its word", upnp::TrackTime{2500ms, false}, {{"10.0.0.9", 9000ms}, {kRendererAddress, 3000ms}},
         500ms + margin, 1},
        {"it cannot tell", std::nullopt, {{kRendererAddress, 3000ms}}, 100ms, 1},
        {"its address was delivered nothing", upnp::TrackTime{2500ms, false}, {{"10.0.0.9", 3000ms}}, 100ms, 0},
        {"a position past what it was delivered", upnp::TrackTime{9000ms, false}, {{kRendererAddress, 3000ms}},
         100ms, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingControl control;
        control.tellPlayedTime(c.played);
        ASSERT_TRUE(control.connectRenderer("r"));
        control.rendererReported(playingOurs());
        std::mutex lock;
        std::optional<std::chrono::milliseconds> told;
        EndingStream oldStream;
        oldStream.aheadEstimate = 100ms;
        oldStream.holdRoom = 5s;
        oldStream.deliveredByClient = c.delivered;
        oldStream.holding = [&](std::chrono::milliseconds hold) {
            const std::lock_guard guard(lock);
            told = hold;
        };
        const auto asked = std::chrono::steady_clock::now();
        control.playNewStream(oldStream);
        ASSERT_TRUE(eventually([&] { return control.count() == 6; }, 3s)) << testing::PrintToString(control.actions());
        EXPECT_GE(control.loadTimes().back() - asked, c.hold);
        EXPECT_EQ(control.positionAsks(), c.asks);
        const std::lock_guard guard(lock);
        ASSERT_TRUE(told);
        EXPECT_GE(*told, c.hold);
        EXPECT_LE(*told, c.hold + 50ms) << "the hold runs from the change";
    }
}

// After a long silence too (the streams leave the silence since their last
// audio out of what they delivered).
TEST(FollowHoldTest, AStopAfterTheAudioEndedWaitsForWhatTheRendererSaysItStillHasToPlay) {
    RecordingControl control;
    control.tellPlayedTime(upnp::TrackTime{2000ms, true});
    ASSERT_TRUE(control.connectRenderer("r"));
    control.rendererReported(playingOurs());
    EndingStream audio;
    audio.aheadEstimate = 100ms;
    audio.holdRoom = std::chrono::milliseconds::max();
    audio.deliveredByClient = {{kRendererAddress, 2500ms}};
    const auto asked = std::chrono::steady_clock::now();
    control.pauseStream(audio);
    ASSERT_TRUE(eventually([&] { return control.count() == 4; }, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - asked,
              500ms + oldstreamhold::kOutputMargin + oldstreamhold::kWholeSecondMargin);
    EXPECT_EQ(control.positionAsks(), 1);
    EXPECT_EQ(control.since(3), std::vector<std::string>{"stop"});
}

TEST_F(FollowTest, OurOwnStopsAreNotTheRenderers) {
    connectAndPlay();
    // A new stream: Stop, load, Play; the renderer's STOPPED for that Stop
    // comes after our Play.
    control_.playNewStream({});
    ASSERT_TRUE(eventually([&] { return control_.count() == 6; }, 1s));
    control_.rendererReported(stateReport("STOPPED"));
    control_.rendererReported(Report{std::nullopt, std::nullopt, kOurUri, std::nullopt});
    control_.rendererReported(stateReport("PLAYING"));
    EXPECT_TRUE(quietAfter(6)) << ::testing::PrintToString(control_.actions());
    EXPECT_FALSE(control_.turnedOff());

    // Again, while the PLAYING for the Play before it is still on its way:
    // it comes after our new Play, then the STOPPED.
    control_.playNewStream({});
    ASSERT_TRUE(eventually([&] { return control_.count() == 9; }, 1s));
    control_.rendererReported(stateReport("PLAYING"));
    control_.rendererReported(stateReport("STOPPED"));
    EXPECT_TRUE(quietAfter(9)) << ::testing::PrintToString(control_.actions());
    EXPECT_FALSE(control_.turnedOff()) << "that STOPPED answered our Stop";
    control_.rendererReported(stateReport("PLAYING"));

    // A gap: our Stop, then its STOPPED, long after.
    control_.pauseStream({});
    ASSERT_TRUE(eventually([&] { return control_.count() == 10; }, 1s));
    std::this_thread::sleep_for(200ms);
    control_.rendererReported(stateReport("STOPPED"));
    EXPECT_TRUE(quietAfter(10));
    EXPECT_FALSE(control_.turnedOff()) << "the gap's end plays it again";
    control_.resumeStream();
    EXPECT_TRUE(restartedAfter(10));

    // Turn off: whatever it says next changes nothing.
    control_.rendererReported(stateReport("PLAYING"));
    control_.turnOff();
    const std::size_t afterTurnOff = control_.count();
    for (const char *state : {"STOPPED", "NO_MEDIA_PRESENT"}) control_.rendererReported(stateReport(state));
    control_.rendererReported(Report{"STOPPED", "ERROR_OCCURRED", "", ""});
    EXPECT_TRUE(quietAfter(afterTurnOff)) << ::testing::PrintToString(control_.actions());
}

TEST_F(FollowTest, TriesBackOffAreBoundedAndComeBackAfterPlayingAWhile) {
    connectAndPlay();
    std::this_thread::sleep_for(200ms);
    // Every try ends at once: the renderer drops the stream again.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::size_t before = control_.count();
        control_.rendererReported(Report{"STOPPED", std::nullopt, "", ""});
        ASSERT_TRUE(restartedAfter(before)) << "try " << attempt;
        control_.rendererReported(Report{std::nullopt, std::nullopt, kOurUri, std::nullopt});
        control_.rendererReported(stateReport("PLAYING"));
    }
    const std::vector<std::chrono::steady_clock::time_point> loads = control_.loadTimes();
    ASSERT_EQ(loads.size(), 4u);
    // 40, 80, 160 ms after each stop (the stops come right after the loads).
    for (std::size_t i = 1; i < loads.size(); ++i)
        EXPECT_GE(loads[i] - loads[i - 1], fastTiming().firstRetry * (1 << (i - 1))) << "try " << i;

    const std::size_t afterTries = control_.count();
    control_.rendererReported(Report{"STOPPED", std::nullopt, "", ""});
    EXPECT_TRUE(output_.waitFor("Renderer dropped our stream: gave up after 3 tries to start it again\n", 1s));
    EXPECT_TRUE(quietAfter(afterTries));
    EXPECT_FALSE(control_.rendererPlays());
    EXPECT_FALSE(control_.turnedOff()) << "the next stream plays again";
    control_.playNewStream({});
    ASSERT_TRUE(restartedAfter(afterTries));

    // Playing longer than stableAfter earns the tries back.
    control_.rendererReported(playingOurs());
    std::this_thread::sleep_for(fastTiming().stableAfter + 100ms);
    const std::size_t stable = control_.count();
    control_.rendererReported(stateReport("NO_MEDIA_PRESENT"));
    EXPECT_TRUE(restartedAfter(stable));
    const std::string output = output_.finish();
    std::size_t firstTries = 0;
    for (std::size_t at = 0; (at = output.find("starting it again in 40 ms, try 1 of 3\n", at)) != std::string::npos; ++at)
        ++firstTries;
    EXPECT_EQ(firstTries, 2u) << output;
}

TEST_F(FollowTest, ATryTheRendererNeverAnswersWithPlayingIsTriedAgain) {
    connectAndPlay();
    std::this_thread::sleep_for(200ms);
    control_.rendererReported(stateReport("NO_MEDIA_PRESENT"));
    ASSERT_TRUE(restartedAfter(3));
    // It stays stopped, saying nothing more: after confirmWait, the next try.
    EXPECT_TRUE(eventually([&] { return control_.count() == 7; }, 1s)) << ::testing::PrintToString(control_.actions());
    EXPECT_TRUE(output_.waitFor("Renderer did not play again: starting it again in 80 ms, try 2 of 3\n", 1s));
}

TEST_F(FollowTest, TheUsersOwnStopHoldsUntilTheNextConnect) {
    connectAndPlay();
    std::this_thread::sleep_for(200ms);
    // An error: started again. The error was that attempt's alone.
    control_.rendererReported(Report{std::nullopt, "ERROR_OCCURRED", std::nullopt, std::nullopt});
    ASSERT_TRUE(restartedAfter(3));
    control_.rendererReported(stateReport("PLAYING"));
    std::this_thread::sleep_for(200ms);

    // The user's own Stop from their remote; the stream's next format plays nothing.
    control_.rendererReported(stateReport("STOPPED"));
    ASSERT_TRUE(control_.turnedOff());
    const std::size_t leftAlone = control_.count();
    control_.playNewStream({});
    control_.resumeStream();
    control_.rendererReported(Report{"STOPPED", "ERROR_OCCURRED", "", ""});
    EXPECT_TRUE(quietAfter(leftAlone));

    // Connect again: followed again.
    ASSERT_TRUE(control_.connectRenderer("r"));
    EXPECT_EQ(control_.since(leftAlone), (std::vector<std::string>{"stop", "load", "play"}));
    control_.rendererReported(playingOurs());
    std::this_thread::sleep_for(200ms);
    const std::size_t connected = control_.count();
    control_.rendererReported(Report{"STOPPED", std::nullopt, "", ""});
    EXPECT_TRUE(restartedAfter(connected));
}

// A renderer without SetNextAVTransportURI is started again as soon as our
// server served the stream's end, before it tells it stopped.
TEST_F(FollowTest, ARendererWithoutTheNextIsStartedAgainAtOnceAtTheEnd) {
    connectAndPlay();
    std::this_thread::sleep_for(200ms);
    control_.streamRanOut("10.0.0.7");
    EXPECT_TRUE(quietAfter(3)) << "another client's end starts nothing";
    control_.streamRanOut(kRendererAddress);
    EXPECT_TRUE(restartedAfter(3));
    EXPECT_TRUE(output_.waitFor("Renderer reached the end of our stream: started again at once\n", 1s));
    // Its STOPPED of the old stream, before it plays the new one, is no stop of its own.
    control_.rendererReported(stateReport("STOPPED"));
    control_.rendererReported(playingOurs());
    EXPECT_TRUE(quietAfter(5)) << ::testing::PrintToString(control_.actions());
    EXPECT_FALSE(control_.turnedOff());
    EXPECT_TRUE(control_.rendererPlays());

    control_.turnOff();
    const std::size_t off = control_.count();
    control_.streamRanOut(kRendererAddress);
    EXPECT_TRUE(quietAfter(off)) << "turned off, the end starts nothing";
}

Report nextReport(const char *nextUri) { return Report{std::nullopt, std::nullopt, std::nullopt, std::nullopt, nextUri}; }

// A renderer that takes SetNextAVTransportURI is offered the next stream once
// it plays, and goes on by itself at the end: it is offered the one after
// when it went on, nothing is started again.
TEST(FollowNextStream, ARendererThatTellsItsNextIsOfferedTheOneAfterWhenItWentOn) {
    StdoutCapture output;
    MediaControl::FollowTiming timing = fastTiming();
    timing.nextOfferAfterEnd = 100ms;
    RecordingControl control(timing, true);
    ASSERT_TRUE(control.connectRenderer("r"));
    control.rendererReported(nextReport(""));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(control.count(), 3u) << "offered before it plays";
    control.rendererReported(playingOurs());
    ASSERT_TRUE(eventually([&] { return control.since(3) == std::vector<std::string>{"next"}; }, 1s));
    control.rendererReported(stateReport("PLAYING"));
    control.rendererReported(nextReport(kOurUri));

    // Offered again at the end, it would replace the one it has not opened yet.
    control.streamRanOut(kRendererAddress);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(control.count(), 4u) << ::testing::PrintToString(control.actions());
    control.rendererReported(Report{"PLAYING", std::nullopt, kOurUri, kOurUri, ""});
    EXPECT_TRUE(eventually([&] { return control.since(4) == std::vector<std::string>{"next"}; }, 1s))
        << ::testing::PrintToString(control.actions());
    control.rendererReported(nextReport(kOurUri));

    // Our own new stream drops its next one: no going on, offered once it plays.
    control.playNewStream({});
    ASSERT_TRUE(eventually([&] { return control.count() == 8; }, 1s)) << ::testing::PrintToString(control.actions());
    EXPECT_EQ(control.since(5), (std::vector<std::string>{"stop", "load", "play"}));
    control.rendererReported(nextReport(""));
    control.rendererReported(playingOurs());
    EXPECT_TRUE(eventually([&] { return control.since(8) == std::vector<std::string>{"next"}; }, 1s))
        << ::testing::PrintToString(control.actions());
    EXPECT_TRUE(control.rendererPlays());

    const std::string text = output.finish();
    std::size_t wentOn = 0;
    for (std::size_t at = 0; (at = text.find("Renderer went on with the next stream\n", at)) != std::string::npos; ++at)
        ++wentOn;
    EXPECT_EQ(wentOn, 1u) << text;
    EXPECT_EQ(text.find("started again"), std::string::npos) << text;
}

// One that never tells its next URI is offered the one after a while after
// the end, by when it has opened the one it held; never after Turn off.
TEST(FollowNextStream, ARendererThatDoesNotTellItsNextIsOfferedTheOneAfterSoonAfterTheEnd) {
    StdoutCapture output;
    MediaControl::FollowTiming timing = fastTiming();
    timing.nextOfferAfterEnd = 300ms;
    RecordingControl control(timing, true);
    ASSERT_TRUE(control.connectRenderer("r"));
    control.rendererReported(playingOurs());
    ASSERT_TRUE(eventually([&] { return control.since(3) == std::vector<std::string>{"next"}; }, 1s));
    control.streamRanOut(kRendererAddress);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(control.count(), 4u) << "offered before it went on";
    EXPECT_TRUE(eventually([&] { return control.since(4) == std::vector<std::string>{"next"}; }, 1s))
        << ::testing::PrintToString(control.actions());

    control.streamRanOut(kRendererAddress);
    control.turnOff();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(control.since(5), std::vector<std::string>{"stop"});
    const std::string text = output.finish();
    EXPECT_EQ(text.find("started again"), std::string::npos) << text;
}

// gmediarender may sum its STOPPED and PLAYING up in one event that tells
// nothing new: still playing after our new stream, it is offered the next.
TEST(FollowNextStream, ARendererStillPlayingAfterOurPlayIsOfferedTheNextThoughItToldNothing) {
    StdoutCapture output;
    RecordingControl control(fastTiming(), true);
    ASSERT_TRUE(control.connectRenderer("r"));
    control.rendererReported(playingOurs());
    ASSERT_TRUE(eventually([&] { return control.count() == 4; }, 1s));
    control.playNewStream({});
    ASSERT_TRUE(eventually([&] { return control.count() == 7; }, 1s)) << ::testing::PrintToString(control.actions());
    EXPECT_EQ(control.since(4), (std::vector<std::string>{"stop", "load", "play"}));
    EXPECT_TRUE(eventually([&] { return control.since(7) == std::vector<std::string>{"next"}; }, 1s))
        << ::testing::PrintToString(control.actions());

    // One that said it stopped is not: its PLAYING brings the offer.
    control.pauseStream({});
    ASSERT_TRUE(eventually([&] { return control.count() == 9; }, 1s));
    control.rendererReported(stateReport("STOPPED"));
    control.resumeStream();
    ASSERT_TRUE(eventually([&] { return control.count() == 11; }, 1s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(control.count(), 11u) << ::testing::PrintToString(control.actions());
    (void)output.finish();
}

// Connected, its stream open and the renderer playing it, past the window in
// which a stop answers our own Stop.
namespace {

[[nodiscard]] bool playingOurStream(RecordingControl &control) {
    if (!control.connectRenderer("r")) return false;
    control.streamOpened(kRendererAddress);
    control.rendererReported(playingOurs());
    std::this_thread::sleep_for(200ms);
    return true;
}

}  // namespace

// gmediarender and Rygel whose connection to our stream died go on saying
// PLAYING: the server's word that it ended, with no new stream opened within
// reopenWait, starts the renderer again; everything else that ends or
// explains it starts nothing.
TEST(FollowLostConnection, ALostStreamIsStartedAgainUnlessSomethingElseExplainsIt) {
    const std::vector<std::string> restart{"load", "play"};
    struct Case {
        const char *what;
        std::function<void(RecordingControl &)> meanwhile;  // right after the loss
        std::vector<std::string> sent;                      // from the loss on
        bool turnedOff;
        const char *line;
        const char *lostBy = kRendererAddress;
    };
    const std::vector<Case> cases = {
        {"gone", [](RecordingControl &) {}, restart, false,
         "Renderer lost its connection to our stream: starting it again in 0 ms, try 1 of 3\n"},
        // Kodi reopens on its own; so does GStreamer's HTTP source retrying.
        {"gone, then reopened", [](RecordingControl &c) { c.streamOpened(kRendererAddress); }, {}, false, ""},
        {"another client's stream gone", [](RecordingControl &) {}, {}, false, "", "10.0.0.7"},
        {"gone, another client opened one", [](RecordingControl &c) { c.streamOpened("10.0.0.7"); }, restart, false,
         "Renderer lost its connection to our stream"},
        {"gone with our turn-off", [](RecordingControl &c) { c.turnOff(); }, {"stop"}, true, ""},
        {"gone with a gap's Stop", [](RecordingControl &c) { c.pauseStream({}); }, {"stop"}, false, ""},
        {"gone, then a Stop from another control point",
         [](RecordingControl &c) { c.rendererReported(stateReport("STOPPED")); }, {}, true,
         "Renderer was stopped by another control point: left alone until the next Connect\n"},
        {"gone, then a Pause from another control point",
         [](RecordingControl &c) { c.rendererReported(stateReport("PAUSED_PLAYBACK")); }, {}, true,
         "Renderer was paused by another control point: left alone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StdoutCapture output;
        RecordingControl control;
        ASSERT_TRUE(playingOurStream(control));
        const std::size_t before = control.count();
        const auto lostAt = std::chrono::steady_clock::now();
        control.streamConnectionLost(c.lostBy);
        c.meanwhile(control);
        std::this_thread::sleep_for(fastTiming().reopenWait + 300ms);
        EXPECT_EQ(control.since(before), c.sent);
        if (c.sent == restart) {
            ASSERT_EQ(control.loadTimes().size(), 2u);
            EXPECT_GE(control.loadTimes().back() - lostAt, fastTiming().reopenWait) << "started before it could reopen";
            EXPECT_TRUE(control.rendererPlays());
        }
        EXPECT_EQ(control.turnedOff(), c.turnedOff);
        const std::string text = output.finish();
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
        if (c.sent != restart) {
            EXPECT_EQ(text.find("starting it again"), std::string::npos) << text;
        }
        if (HasFailure()) std::fputs(text.c_str(), stderr);
    }
}

// A new stream for another format stops the renderer, which closes the old
// connection, perhaps only after our Play of the new one: it opens the new
// one, and nothing else is sent.
TEST(FollowLostConnection, TheOldStreamClosedForANewFormatStartsNothing) {
    StdoutCapture output;
    RecordingControl control;
    ASSERT_TRUE(playingOurStream(control));
    control.streamConnectionLost(kRendererAddress);
    control.playNewStream({});
    ASSERT_TRUE(eventually([&] { return control.count() == 6; }, 1s));
    control.streamConnectionLost(kRendererAddress);
    control.streamOpened(kRendererAddress);
    control.rendererReported(playingOurs());
    std::this_thread::sleep_for(fastTiming().reopenWait + 300ms);
    EXPECT_EQ(control.since(3), (std::vector<std::string>{"stop", "load", "play"}));
    const std::string text = output.finish();
    EXPECT_EQ(text.find("starting it again"), std::string::npos) << text;
}

// A renderer that loses every stream we start is tried a bounded number of
// times, each try counted as for a stop of its own.
TEST(FollowLostConnection, TriesAreBounded) {
    StdoutCapture output;
    RecordingControl control;
    ASSERT_TRUE(playingOurStream(control));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::size_t before = control.count();
        control.streamConnectionLost(kRendererAddress);
        ASSERT_TRUE(eventually([&] { return control.since(before) == std::vector<std::string>{"load", "play"}; }, 1s))
            << "try " << attempt << ": " << ::testing::PrintToString(control.actions());
        control.streamOpened(kRendererAddress);
        control.rendererReported(stateReport("PLAYING"));
    }
    const std::size_t afterTries = control.count();
    control.streamConnectionLost(kRendererAddress);
    EXPECT_TRUE(output.waitFor("Renderer lost its connection to our stream: gave up after 3 tries to start it again\n",
                               1s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(control.count(), afterTries) << ::testing::PrintToString(control.actions());
    EXPECT_FALSE(control.rendererPlays());
    EXPECT_FALSE(control.turnedOff()) << "the next stream plays again";
    const std::string text = output.finish();
    EXPECT_NE(text.find("try 3 of 3\n"), std::string::npos) << text;
}

}  // namespace
