// veltrane-control (our media server and controller in one process) driving
// real renderers, gmediarender and Rygel's playbin renderer, in the test's
// network namespace; a control point of the test's own watches them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/ControlPointSupport.h"
#include "tests/support/Peers.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/av/Didl.h"
#include "upnp/ssdp/Host.h"
#include "upnp/av/MediaController.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr const char *kUuidA = "6a1e0000-7e57-4000-8000-0000000000a1";
constexpr const char *kUuidZ = "6a1e0000-7e57-4000-8000-0000000000f1";
constexpr const char *kNameA = "Veltrane Gmediarender A";
constexpr const char *kNameZ = "Veltrane Gmediarender Z";
constexpr const char *kRygelName = "Veltrane Rygel";
constexpr const char *kHeading = " getOurPlaceholderFile()  Select one of the following:\n";
constexpr const char *kListStart = "veltrane-control: renderers:\n";

// Starts the tool as a child process, with a FIFO for its commands and a log for its output. A
// test sends a command with send() and looks for the answer in the log behind the mark it got
// back. What the tool prints is then held against watcher_, which learns the renderers' state from
// the renderers themselves.
class ControlToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_NAMESPACE();
        ASSERT_TRUE(files_.created());
        const std::filesystem::path root = files_.file("root");
        std::filesystem::create_directories(root);
        // The name given here comes back in the live URL and in the item id "0/Halvern
        // Stream.wav", so the three have to change together.
        std::filesystem::copy_file(VELTRANE_PLACEHOLDER_FILE, root / "Halvern Stream.wav");
        const std::string commands = files_.file("commands");
        ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
        tool_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{VELTRANE_CONTROL_PROGRAM, "--commands", commands}, files_.file("control.log"),
            root);
        // The tool opens the FIFO first thing; until then nobody reads it.
        ASSERT_TRUE(eventually([&] { return (commands_ = ::open(commands.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s));
        // This line closes a list even when the list is empty, so it serves as the sign of
        // readiness although no renderer runs yet. The port is read from the same output.
        ASSERT_TRUE(tool_->waitForOutput("veltrane-control: end of renderers", 15s)) << tool_->output();
        const std::string output = tool_->output();
        const auto port = output.find(" on port ");
        ASSERT_NE(port, std::string::npos) << output;
        // Skips the 9 characters of " on port "; stoul then stops at the first character that is
        // no digit. In the path %25 is an encoded percent sign and %20 an encoded space.
        liveUrl_ = "http://10.231.0.1:" + std::to_string(std::stoul(output.substr(port + 9))) +
                   "/%25/Halvern%20Stream.wav";
        EXPECT_NE(output.find("veltrane-control: own media server found"), std::string::npos) << output;

        ASSERT_EQ(watchHost_.AddCtrlPoint(watchPoint_), upnp::kSuccess);
        ASSERT_EQ(watchHost_.Start(), upnp::kSuccess);
    }
    void TearDown() override {
        // Runs after a SetUp() that gave up halfway too, so both the FIFO and the tool may be
        // missing.
        if (commands_ >= 0) ::close(commands_);
        if (tool_) {
            EXPECT_EQ(tool_->stop(SIGTERM, 5s), 0) << "the tool quits cleanly on SIGTERM\n" << tool_->output();
        }
        watchHost_.Stop();
    }

    // Where the next command's output starts.
    [[nodiscard]] std::size_t send(const std::string &command) {
        // Taken before the write, so that even an answer that comes at once lies behind the mark.
        const std::size_t mark = tool_->output().size();
        const std::string line = command + "\n";
        // Command and newline go out in one write, so the tool does not get a line without its
        // end.
        EXPECT_EQ(::write(commands_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        return mark;
    }
    [[nodiscard]] bool printedSince(std::size_t mark, const std::string &text, std::chrono::milliseconds limit) {
        // Polls, as another process writes the log; a text that stands before the mark does not
        // count.
        return eventually([&] { return tool_->output().find(text, mark) != std::string::npos; }, limit);
    }
    // The renderers of the tool's last list, in its order: (UUID, name).
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> lastList() const {
        const std::string output = tool_->output();
        // Takes the newest list. If its closing line is not written yet the result is empty, just
        // as when there is no list, so callers that wait for a change have to poll.
        const auto start = output.rfind(kListStart);
        const auto end = output.find("veltrane-control: end of renderers", start);
        std::vector<std::pair<std::string, std::string>> renderers;
        if (start == std::string::npos || end == std::string::npos) return renderers;
        const std::string block = output.substr(start + std::string(kListStart).size(), end - start);
        // An entry is two spaces, the UUID, a tab and the name. In "  u1\tRygel" at is 0 and tab
        // is 4, so the UUID is the 2 characters from position 2 and the name begins at 5. Going on
        // from the line's end leads to the next entry.
        for (std::size_t at = 0; (at = block.find("  ", at)) != std::string::npos;) {
            const auto tab = block.find('\t', at);
            const auto lineEnd = block.find('\n', at);
            if (tab == std::string::npos || lineEnd == std::string::npos) break;
            renderers.emplace_back(block.substr(at + 2, tab - at - 2), block.substr(tab + 1, lineEnd - tab - 1));
            at = lineEnd;
        }
        return renderers;
    }
    // Empty when the renderer is not known, lacks the service or has no value yet, so a comparison
    // inside eventually() simply fails and is tried again.
    [[nodiscard]] std::string transport(const std::string &uuid, const char *variable) const {
        const auto renderers = watcher_.GetRenderers();
        const auto found = renderers.find(uuid);
        if (found == renderers.end()) return {};
        const auto service = found->second->FindServiceByType(upnp::kAVTransportType);
        return service ? service->GetStateVariableValue(variable).value_or("") : "";
    }
    [[nodiscard]] int streamsOpened() const {
        int count = 0;
        const std::string output = tool_->output();
        // Counts the line a stream prints on being constructed. The log only grows, so a higher
        // number than before means that another stream was opened.
        for (auto at = output.find("CONSTRUNCTOR CALLED VAD_LiveStream"); at != std::string::npos;
             at = output.find("CONSTRUNCTOR CALLED VAD_LiveStream", at + 1))
            ++count;
        return count;
    }

    // The live item chosen, its URL and metadata sent, the stream fetched, playing.
    void connectAndPlay(const std::string &uuidOrName, const std::string &uuid, const std::string &name) {
        // Both the count and the mark are taken before the command takes effect, so that only what
        // this connection causes is looked at.
        const int streams = streamsOpened();
        const std::size_t mark = send("connect " + uuidOrName);
        EXPECT_TRUE(printedSince(mark, "veltrane-control: connecting " + uuid + " (" + name + ")", 5s))
            << tool_->output().substr(mark);
        // In this order; the streams' own console lines may come between them.
        const std::string choice = std::string(kHeading) + "1)\tHalvern Stream (0/Halvern Stream.wav)\n";
        // Ends after the item's id on purpose of matching a prefix: the remaining metadata is not
        // compared.
        const std::string sent = "Issuing SetAVTransportURI with url=" + liveUrl_ + " & didl=" +
                                 std::string(upnp::kDidlHeader) + "<item id=\"0/Halvern Stream.wav\"";
        EXPECT_TRUE(printedSince(mark, choice, 15s)) << tool_->output().substr(mark);
        // Searching from where the choice was found is what checks the order. If the choice never
        // came, that position is npos and this search fails as well.
        EXPECT_TRUE(printedSince(tool_->output().find(choice, mark), sent, 15s)) << tool_->output().substr(mark);
        EXPECT_TRUE(eventually([&] { return transport(uuid, "TransportState") == "PLAYING"; }, 15s))
            << transport(uuid, "TransportState");
        EXPECT_EQ(transport(uuid, "AVTransportURI"), liveUrl_);
        // Compared with the count from before the command, since earlier connections in the same
        // test have opened streams of their own.
        EXPECT_TRUE(eventually([&] { return streamsOpened() > streams; }, 10s)) << "the renderer fetches the stream";
    }
    void stopPlaying(const std::string &uuid) {
        const std::size_t mark = send("stop");
        // This line tells only that the tool sent the command; the STOPPED seen by the watcher
        // shows that the renderer followed it.
        EXPECT_TRUE(printedSince(mark, "veltrane-control: stop sent", 5s)) << tool_->output().substr(mark);
        EXPECT_TRUE(eventually([&] { return transport(uuid, "TransportState") == "STOPPED"; }, 10s))
            << transport(uuid, "TransportState");
    }

    testsupport::TemporaryDirectory files_;
    std::unique_ptr<testsupport::ChildProcess> tool_;
    // The write end of the FIFO, -1 until it is open. A non-blocking open for writing fails as
    // long as nobody reads, so SetUp() repeats it until the tool is there.
    int commands_ = -1;
    std::string liveUrl_;
    // Declared ahead of watcher_, whose initialiser uses it: members are built in the order of
    // their declaration.
    std::shared_ptr<upnp::ControlPoint> watchPoint_ = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    upnp::MediaController watcher_{watchPoint_};
    upnp::Host watchHost_;
};

TEST_F(ControlToolTest, ListsConnectsAndStopsRealRenderersAndForgetsOneThatLeaves) {
    REQUIRE_TEST_NAMESPACE();
    // Started before the renderer whose UUID sorts first, so a list kept in starting order would
    // not pass the comparison below.
    upnp::testing::Gmediarender z(kUuidZ, kNameZ, 49494);
    upnp::testing::Gmediarender a(kUuidA, kNameA, 49495);
    upnp::testing::RygelRenderer rygel(kRygelName, 49500);
    ASSERT_TRUE(z.started() && a.started() && rygel.started());

    // Rygel says byebye once after its first announcements and comes back as
    // a new device: the list settles on all three.
    std::string rygelUuid;
    ASSERT_TRUE(eventually(
        [&] {
            const auto list = lastList();
            if (list.size() != 3) return false;
            // The test does not set Rygel's UUID as it does the other two, so it is looked up by
            // name, afresh at each poll that finds three entries.
            for (const auto &[uuid, name] : list)
                if (name == kRygelName) rygelUuid = uuid;
            return !rygelUuid.empty();
        },
        20s))
        << tool_->output() << rygel.log();
    const auto list = lastList();
    std::vector<std::pair<std::string, std::string>> expected{{kUuidA, kNameA}, {kUuidZ, kNameZ}, {rygelUuid, kRygelName}};
    // Pairs compare by their first part, the UUID, which puts Rygel's entry where it belongs
    // whatever its UUID is.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list, expected) << "in UUID order";

    // Connects by name here and by UUID for the next two, as the command takes either.
    connectAndPlay(kNameA, kUuidA, kNameA);
    stopPlaying(kUuidA);
    connectAndPlay(rygelUuid, rygelUuid, kRygelName);
    stopPlaying(rygelUuid);

    // The selected renderer leaves: out of the list, no renderer selected.
    connectAndPlay(kUuidZ, kUuidZ, kNameZ);
    z.stop();
    EXPECT_TRUE(eventually([&] { return lastList().size() == 2; }, 5s)) << tool_->output();
    for (const auto &[uuid, name] : lastList()) EXPECT_NE(uuid, kUuidZ);
    // A selection that outlived its renderer would give "stop sent" here.
    const std::size_t mark = send("stop");
    EXPECT_TRUE(printedSince(mark, "No renderer selected, select one with setmr\n", 5s)) << tool_->output().substr(mark);
    // The device was connected a moment ago, but its name must find nothing now that it is off the
    // list.
    const std::size_t unknown = send("connect " + std::string(kNameZ));
    EXPECT_TRUE(printedSince(unknown, "veltrane-control: no renderer " + std::string(kNameZ), 5s))
        << tool_->output().substr(unknown);
}

}  // namespace
