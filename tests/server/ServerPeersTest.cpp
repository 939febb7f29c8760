/*
 * Checks the server against independent programs: gssdp-discover has to find it, ffprobe has to
 * recognise its stream, and gmediarender has to play it. For playback, the test acts as the
 * controller: it browses the live item, hands the chosen resource and its metadata to the renderer
 * over SOAP, and reads the WAV file the renderer writes. The samples in that file are then judged
 * by number, loudness and smoothness, which shows that real audio came through in the right byte
 * order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/server/ServerNetFixture.h"
#include "upnp/av/Didl.h"
#include "upnp/av/DidlParser.h"
#include "upnp/base/XmlText.h"

using namespace servertest;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::CommandResult;
using testsupport::runCommand;

namespace {

// Serves both as the text to look for in the renderer's description and as the service type of the
// SOAP requests sent to it.
constexpr const char *kTransportType = "urn:schemas-upnp-org:service:AVTransport:1";

// Searches twice, once for this server's own identifier and once for the general MediaServer type,
// because a controller may use either. Only the printed output is judged. The 10 s limit is well
// above the 3 s that each search listens.
TEST_F(ServerNetTest, GssdpDiscoverFindsTheServer) {
    REQUIRE_TEST_NAMESPACE();
    const std::string found =
        runCommand({"gssdp-discover", "-i", "vtest0", "-n", "3", "-t", "uuid:" + uuid_}, 10s, true).output;
    EXPECT_NE(found.find("uuid:" + uuid_), std::string::npos) << found;
    const std::string servers = runCommand(
        {"gssdp-discover", "-i", "vtest0", "-n", "3", "-t", "urn:schemas-upnp-org:device:MediaServer:1"}, 10s, true)
                                    .output;
    EXPECT_NE(servers.find("/DeviceDescription.xml"), std::string::npos) << servers;
}

TEST_F(ServerNetTest, FfprobeReadsTheLiveStreamAsWav) {
    REQUIRE_TEST_NAMESPACE();
    // noprint_wrappers leaves plain key=value lines, so each property can be looked for on its
    // own, whatever the order.
    const CommandResult probed =
        runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bits_per_sample",
                    "-of", "default=noprint_wrappers=1", liveUrl()},
                   20s, true);
    EXPECT_EQ(probed.exitStatus, 0) << probed.output;
    for (const char *line : {"codec_name=pcm_s16le", "sample_rate=44100", "channels=2", "bits_per_sample=16"})
        EXPECT_NE(probed.output.find(line), std::string::npos) << line << "\n" << probed.output;
}

// The renderer is told by a plain SOAP client (curl) to play the live item.
class GmediarenderTest : public ServerNetTest {
protected:
    // Kept as text because it goes unchanged into the renderer's command line and into its
    // addresses.
    static constexpr const char *kRendererPort = "49494";

    std::vector<std::int16_t> playOnRenderer(const std::string &name, std::size_t resource);

    static SoapAnswer rendererSoap(const std::string &controlPath, const std::string &action,
                                   const std::string &arguments) {
        return soapRequest(std::string("http://10.231.0.1:") + kRendererPort + controlPath, kTransportType, action,
                           arguments);
    }
};

// The PCM of a WAV file written so far, 16-bit samples; empty until there is some.
std::vector<std::int16_t> samplesOf(const std::filesystem::path &wav) {
    std::ifstream file(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto data = bytes.find("data");
    if (data == std::string::npos || bytes.size() < data + 8) return {};
    std::vector<std::int16_t> samples((bytes.size() - data - 8) / 2);
    std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 2);
    return samples;
}

// gmediarender told to play one of the live item's resources, with the
// metadata a controller sends for it: what its output holds after a while.
std::vector<std::int16_t> GmediarenderTest::playOnRenderer(const std::string &name, std::size_t resource) {
    const auto out = base_ / (name + "-out.wav");
    // sync=true makes the file sink write at playing speed, so a second of audio takes about a
    // second to appear.
    ChildProcess renderer({"gmediarender", "-I", "vtest0", "-p", kRendererPort, "-f", "Test Renderer", "-u",
                           "3d3f2c1e-0000-4000-8000-000000000001", "--logfile", (base_ / (name + ".log")).string(),
                           "--gstout-audiopipe", "audioconvert ! wavenc ! filesink location=" + out.string() + " sync=true"},
                          (base_ / (name + ".out")).string(), base_.string());
    std::string description;
    // Waits up to 40 times 250 ms, about 10 s plus the requests themselves, until the renderer
    // serves a description that names the transport service.
    for (int attempt = 0; attempt < 40 && description.find(kTransportType) == std::string::npos; ++attempt) {
        std::this_thread::sleep_for(250ms);
        description =
            runCommand({"curl", "-s", std::string("http://10.231.0.1:") + kRendererPort + "/description.xml"}, 5s).output;
    }
    EXPECT_NE(description.find(kTransportType), std::string::npos) << renderer.output();
    const auto service = description.find(kTransportType);
    // Each service has its own controlURL and elementText() takes the first one, so the text is
    // cut to start at the transport service. When that wasn't found the cut is at 0, as substr()
    // would throw on npos.
    const std::string controlPath = elementText(description.substr(service == std::string::npos ? 0 : service), "controlURL");
    EXPECT_NE(controlPath, "<absent>");

    const SoapAnswer item = soap(kDirectoryType, "Browse", browseArguments("0/Halvern Stream.wav", "BrowseMetadata"));
    upnp::MediaObjectList objects;
    EXPECT_EQ(upnp::parseDidl(item.element("Result"), objects), upnp::kSuccess) << item.body;
    // Must come before the indexing below: resource is the caller's index, 0 for the WAV and 1 for
    // the L16.
    if (objects.empty() || objects[0]->resources.size() <= resource) {
        ADD_FAILURE() << item.body;
        return {};
    }
    const std::string url = objects[0]->resources[resource].uri;
    std::string metadata;
    EXPECT_EQ(upnp::writeDidlDocument(*objects[0], resource, metadata), upnp::kSuccess);
    // The metadata is an XML document carried as text inside another, so it has to be escaped, and
    // so does the address. The URI must be set before Play, which names no resource itself.
    const SoapAnswer set = rendererSoap(controlPath, "SetAVTransportURI",
                                         "<InstanceID>0</InstanceID><CurrentURI>" + upnp::xmlEscaped(url) +
                                             "</CurrentURI><CurrentURIMetaData>" + upnp::xmlEscaped(metadata) +
                                             "</CurrentURIMetaData>");
    EXPECT_EQ(set.httpStatus, 200) << set.body;
    const SoapAnswer play = rendererSoap(controlPath, "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>");
    EXPECT_EQ(play.httpStatus, 200) << play.body;

    std::vector<std::int16_t> samples;
    // 88200 samples are one second of 44100 Hz stereo. Each pass reads the whole file again, and
    // after 60 passes, about 15 s, whatever has arrived is returned.
    for (int attempt = 0; attempt < 60 && samples.size() < 88200; ++attempt) {
        std::this_thread::sleep_for(250ms);
        samples = samplesOf(out);
    }
    // Shows that the server opened its live stream for this playback. The text must match the
    // server's output letter for letter, spelling included.
    EXPECT_NE(server_->output().find("CONSTRUNCTOR CALLED VAD_LiveStream"), std::string::npos);
    renderer.stop();
    return samples;
}

int loudestOf(const std::vector<std::int16_t> &samples) {
    int loudest = 0;
    // Widened to int before abs(), because 32768, the magnitude of the lowest sample, doesn't fit
    // 16 bits. No samples give 0.
    for (const std::int16_t sample : samples) loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    return loudest;
}

// Steps between neighbouring samples of a channel too big for the test
// signal's sine: a start or an end of silence has one, samples read in the
// wrong byte order nearly every one.
int jumpsOf(const std::vector<std::int16_t> &samples) {
    int jumps = 0;
    // Channels alternate, so the sample two places back is the previous one of the same channel.
    // The limit of 2000 is about four times the sine's largest step of some 515. A jump from
    // silence to 5000 in both channels counts as 2.
    for (std::size_t i = 2; i < samples.size(); ++i)
        if (std::abs(samples[i] - samples[i - 2]) > 2000) ++jumps;
    return jumps;
}

TEST_F(GmediarenderTest, PlaysTheLiveItemFetchedFromTheServer) {
    REQUIRE_TEST_NAMESPACE();
    // About a second of the sine reaching the renderer's output proves the delivery.
    const std::vector<std::int16_t> samples = playOnRenderer("wav", 0);
    // Has to come first: with no samples at all, jumpsOf() would give 0 and pass.
    ASSERT_GE(samples.size(), 88200u);
    // The sine peaks near a quarter of full scale, about 8192, so 4000 is passed with room to
    // spare.
    EXPECT_GT(loudestOf(samples), 4000) << "the test signal's sine, not silence";
    EXPECT_LE(jumpsOf(samples), 10) << "the sine, each sample in its byte order";
}

TEST_F(GmediarenderTest, PlaysTheLiveItemsL16Resource) {
    REQUIRE_TEST_NAMESPACE();
    // L16 is sent with the high byte first, while the WAV file holds the low byte first. The
    // renderer has to swap the bytes according to the metadata, and a mistake there would show up
    // in jumpsOf(). The name also keeps this run's output and log files apart from the WAV test's.
    const std::vector<std::int16_t> samples = playOnRenderer("l16", 1);
    ASSERT_GE(samples.size(), 88200u);
    EXPECT_GT(loudestOf(samples), 4000) << "the test signal's sine, not silence";
    EXPECT_LE(jumpsOf(samples), 10) << "the sine, each sample in its byte order";
}

}  // namespace
