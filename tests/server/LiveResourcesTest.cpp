// The live item's two kinds of resource: the WAV stream and the same audio as
// big-endian samples, what the DIDL-Lite says of them, how they are served,
// and what a renderer that takes only L16 ends up reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "server/LiveResources.h"
#include "stream/LiveStream.h"
#include "stream/SharedAudioBuffer.h"
#include "tests/server/ServerFixture.h"
#include "upnp/av/DidlParser.h"
#include "upnp/av/ResourceMatching.h"
#include "upnp/http/HttpUrl.h"

using namespace servertest;

namespace {

namespace http = upnp::http;

constexpr const char *kFlags = "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";
constexpr const char *kWavUrl = "http://10.231.0.1:49152/%25/Halvern%20Stream.wav";
constexpr std::uint64_t kWavSize = 2'147'483'728;
constexpr std::uint64_t kPcmSize = 2'147'483'684;

upnp::HttpRequestContext reachedAt(const char *address, unsigned short port, std::string userAgent = {}) {
    upnp::HttpRequestContext context;
    context.local = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), port);
    context.userAgent = std::move(userAgent);
    return context;
}

void publish(const std::optional<AudioFormat> &format) {
    if (format) {
        VAD_SharedABuffer().setFormat(*format);
    } else {
        streamHeader.replace(QByteArray());
    }
}

class LiveResourcesTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        makeFile("Halvern Stream.wav", "placeholder");
    }
    void TearDown() override { publish(std::nullopt); }

    // The live item as a control point reads it from a BrowseMetadata answer.
    upnp::MediaItem liveItem(const std::string &filter = "*", const std::string &userAgent = {}) {
        const Outcome outcome = browse("0/Halvern Stream.wav", "BrowseMetadata", filter, "0", "0", "",
                                       reachedAt("10.231.0.1", 49152, userAgent));
        EXPECT_EQ(outcome.errorCode, 0u) << outcome.errorDescription;
        upnp::MediaObjectList objects;
        EXPECT_EQ(upnp::parseDidl(outcome.outputs.at("Result"), objects), upnp::kSuccess);
        EXPECT_EQ(objects.size(), 1u);
        return objects.empty() ? upnp::MediaItem() : dynamic_cast<const upnp::MediaItem &>(*objects.front());
    }

    // A resource URL, or the path of one as a client that decodes it sends it.
    upnp::HttpResponse fetch(const std::string &url, http::verb method = http::verb::get,
                             bool askFeatures = false) {
        const auto parsed = url.starts_with('/') ? std::nullopt : upnp::HttpUrl::parse(url);
        EXPECT_TRUE(parsed || url.starts_with('/')) << url;
        upnp::HttpRequest request{method, parsed ? parsed->path : url, 11};
        request.set(http::field::host, "10.231.0.1:49152");
        if (askFeatures) request.set("getcontentFeatures.dlna.org", "1");
        upnp::HttpResponse response;
        server().handleRequest(request, {}, response);
        return response;
    }
};

std::string field(const upnp::HttpResponse &response, std::string_view name) {
    const auto found = response.head.find(boost::beast::string_view(name.data(), name.size()));
    return found == response.head.end() ? std::string("<absent>") : std::string(found->value());
}

upnp::MediaResource resource(std::string uri, std::string protocolInfo, std::uint64_t size, const AudioFormat &format) {
    upnp::MediaResource expected;
    expected.uri = std::move(uri);
    expected.protocolInfo = std::move(protocolInfo);
    expected.size = size;
    expected.sampleFrequency = static_cast<std::uint32_t>(format.sampleRate);
    expected.bitsPerSample = static_cast<std::uint32_t>(format.sampleSize);
    expected.audioChannels = static_cast<std::uint32_t>(format.channelCount);
    return expected;
}

TEST_F(LiveResourcesTest, TheWavComesFirstThenTheBigEndianResourceBothWithTheFormat) {
    const std::string wavInfo = std::string("http-get:*:audio/wav:") + kFlags;
    const std::string l16 = "http://10.231.0.1:49152/L16/%25/Halvern%20Stream.wav";
    const std::string l24 = "http://10.231.0.1:49152/L24/%25/Halvern%20Stream.wav";
    const struct {
        const char *name;
        std::optional<AudioFormat> published;
        AudioFormat described;
        std::optional<std::string> pcmUrl, pcmInfo;  // none: the WAV alone
    } cases[] = {
        {"CD audio: LPCM", AudioFormat::pcm(44100, 2, 16), AudioFormat::pcm(44100, 2, 16), l16,
         std::string("http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;") + kFlags},
        {"48 kHz mono: LPCM", AudioFormat::pcm(48000, 1, 16), AudioFormat::pcm(48000, 1, 16), l16,
         std::string("http-get:*:audio/L16;rate=48000;channels=1:DLNA.ORG_PN=LPCM;") + kFlags},
        {"a rate LPCM lacks: no profile", AudioFormat::pcm(96000, 2, 16), AudioFormat::pcm(96000, 2, 16), l16,
         std::string("http-get:*:audio/L16;rate=96000;channels=2:") + kFlags},
        {"six channels: no profile", AudioFormat::pcm(48000, 6, 16), AudioFormat::pcm(48000, 6, 16), l16,
         std::string("http-get:*:audio/L16;rate=48000;channels=6:") + kFlags},
        {"24-bit: L24", AudioFormat::pcm(96000, 2, 24), AudioFormat::pcm(96000, 2, 24), l24,
         std::string("http-get:*:audio/L24;rate=96000;channels=2:") + kFlags},
        {"8-bit: no big-endian resource", AudioFormat::pcm(22050, 1, 8), AudioFormat::pcm(22050, 1, 8),
         std::nullopt, std::nullopt},
        {"nothing published yet: CD audio, the pace of the silence", std::nullopt, AudioFormat::pcm(44100, 2, 16),
         l16, std::string("http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;") + kFlags},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.published);
        std::vector<upnp::MediaResource> expected{resource(kWavUrl, wavInfo, kWavSize, c.described)};
        if (c.pcmUrl) expected.push_back(resource(*c.pcmUrl, *c.pcmInfo, kPcmSize, c.described));
        const upnp::MediaItem item = liveItem();
        EXPECT_EQ(item.resources, expected);
        EXPECT_EQ(item.title, "Halvern Stream");
        EXPECT_EQ(item.objectClass, "object.item.audioItem.musicTrack");
    }
}

// The controller's own filter names the format attributes: its metadata
// keeps them. A filter without them leaves them out; Sonos gets "*".
TEST_F(LiveResourcesTest, FiltersAndClientKindsShapeBothResourcesAlike) {
    publish(AudioFormat::pcm(48000, 2, 16));
    const upnp::MediaItem bare = liveItem("res");
    ASSERT_EQ(bare.resources.size(), 2u);
    for (const auto &res : bare.resources) {
        EXPECT_FALSE(res.size || res.sampleFrequency || res.bitsPerSample || res.audioChannels) << res.uri;
    }
    const upnp::MediaItem controller =
        liveItem("dc:date,upnp:genre,res,res@duration,res@size,res@sampleFrequency,res@bitsPerSample,"
                 "res@nrAudioChannels,upnp:albumArtURI,upnp:album,upnp:artist,upnp:author,searchable,childCount");
    EXPECT_EQ(controller.resources, liveItem().resources);

    const upnp::MediaItem sonos = liveItem("res", "Linux UPnP/1.0 Sonos/70.3-35220 (ZPS9)");
    ASSERT_EQ(sonos.resources.size(), 2u);
    EXPECT_EQ(sonos.resources[0].protocolInfo, "http-get:*:audio/wav:*");
    EXPECT_EQ(sonos.resources[1].protocolInfo, "http-get:*:audio/L16;rate=48000;channels=2:*");
}

TEST_F(LiveResourcesTest, OtherItemsKeepOneResourceOfTheirFile) {
    publish(AudioFormat::pcm(44100, 2, 16));
    makeFile("other.wav", "12345");
    makeFile("sub/Halvern Stream.wav", "123");
    for (const auto &[id, size] : {std::pair{"0/other.wav", 5u}, std::pair{"0/sub/Halvern Stream.wav", 3u}}) {
        const Outcome outcome = browse(id, "BrowseMetadata", "*", "0", "0", "", reachedAt("10.231.0.1", 49152));
        upnp::MediaObjectList objects;
        ASSERT_EQ(upnp::parseDidl(outcome.outputs.at("Result"), objects), upnp::kSuccess) << id;
        ASSERT_EQ(objects.size(), 1u);
        ASSERT_EQ(objects[0]->resources.size(), 1u) << id;
        EXPECT_EQ(objects[0]->resources[0].size, size) << id;
        EXPECT_FALSE(objects[0]->resources[0].sampleFrequency) << id;
    }
}

TEST_F(LiveResourcesTest, ABigEndianUrlIsServedWhileTheAudioHasItsKind) {
    const struct {
        AudioFormat format;
        const char *path;
        std::optional<std::string> contentType;  // none: 404
        const char *features;
    } cases[] = {
        {AudioFormat::pcm(44100, 2, 16), "/L16/%25/Halvern%20Stream.wav", "audio/L16;rate=44100;channels=2",
         "DLNA.ORG_PN=LPCM;"},
        {AudioFormat::pcm(48000, 1, 16), "/L16/%/Halvern Stream.wav", "audio/L16;rate=48000;channels=1",
         "DLNA.ORG_PN=LPCM;"},
        {AudioFormat::pcm(96000, 2, 24), "/L24/%25/Halvern%20Stream.wav", "audio/L24;rate=96000;channels=2", ""},
        {AudioFormat::pcm(96000, 2, 24), "/L16/%25/Halvern%20Stream.wav", std::nullopt, ""},
        {AudioFormat::pcm(44100, 2, 16), "/L24/%25/Halvern%20Stream.wav", std::nullopt, ""},
        {AudioFormat::pcm(22050, 1, 8), "/L16/%25/Halvern%20Stream.wav", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.format.sampleSize) + " bits");
        publish(c.format);
        for (const http::verb method : {http::verb::get, http::verb::head}) {
            const upnp::HttpResponse response = fetch(c.path, method, true);
            if (!c.contentType) {
                EXPECT_EQ(response.head.result(), http::status::not_found);
                EXPECT_EQ(response.stream, nullptr);
                continue;
            }
            EXPECT_EQ(response.head.result(), http::status::ok);
            EXPECT_EQ(field(response, "Content-Type"), *c.contentType);
            EXPECT_EQ(field(response, "Content-Length"), std::to_string(kPcmSize));
            EXPECT_EQ(field(response, "ContentFeatures.DLNA.ORG"), std::string(c.features) + kFlags);
            EXPECT_EQ(field(response, "TransferMode.DLNA.ORG"), "Streaming");
            EXPECT_NE(dynamic_cast<VAD_LiveStream *>(response.stream.get()), nullptr);
        }
    }
    // A directory of that name in the root is an ordinary path.
    publish(AudioFormat::pcm(44100, 2, 16));
    EXPECT_EQ(field(fetch("/%25/L16/x.wav"), "Content-Type"), "audio/x-wav");
}

TEST(BigEndianMarker, FollowsTheUrlRootOnly) {
    const struct {
        const char *root, *path;
        std::optional<std::string> marker;
        const char *rest;
    } cases[] = {
        {"/", "/L16/%25/Halvern%20Stream.wav", "L16", "/%25/Halvern%20Stream.wav"},
        {"/", "/L24/%/x y", "L24", "/%/x y"},
        {"/", "/%25/L16/x.wav", std::nullopt, "/%25/L16/x.wav"},
        {"/", "/l16/%25/x", std::nullopt, "/l16/%25/x"},
        {"/", "/L16x/%25/x", std::nullopt, "/L16x/%25/x"},
        {"/media", "/media/L16/%25/x", "L16", "/media/%25/x"},
        {"/media", "/other/L16/%25/x", std::nullopt, "/other/L16/%25/x"},
    };
    for (const auto &c : cases) {
        std::string path = c.path;
        EXPECT_EQ(takeBigEndianPcmMarker(path, c.root), c.marker) << c.path;
        EXPECT_EQ(path, c.rest) << c.path;
    }
}

// Reads count bytes of a stream's body, in reads of a few odd sizes.
QByteArray readBody(upnp::InputStream &stream, int count) {
    QByteArray body;
    std::vector<char> buffer(65536);
    const std::uint32_t sizes[] = {1, 7, 4096, 3, 65536};
    for (int turn = 0; body.size() < count && turn < 100000; ++turn) {
        std::uint32_t n = 0;
        const std::uint32_t want =
            std::min<std::uint32_t>(sizes[turn % 5], static_cast<std::uint32_t>(count - body.size()));
        if (stream.Read(buffer.data(), want, &n) != upnp::kSuccess) break;
        body.append(buffer.data(), static_cast<qsizetype>(n));
    }
    return body;
}

// A renderer whose sink takes only L16 (or L24) is given the big-endian
// resource, and what it reads is the WAV's data with each sample's bytes
// reversed; one that takes WAV is given the WAV.
TEST_F(LiveResourcesTest, AnL16OnlyRendererReadsTheWavsSamplesBigEndian) {
    const struct {
        AudioFormat format;
        const char *sink;
    } cases[] = {
        {AudioFormat::pcm(44100, 2, 16), "http-get:*:audio/L16:*"},
        {AudioFormat::pcm(48000, 1, 16), "http-get:*:audio/L16:*"},
        {AudioFormat::pcm(44100, 2, 16), "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM"},
        {AudioFormat::pcm(96000, 2, 24), "http-get:*:audio/L24:*"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.format.sampleRate) + "/" + std::to_string(c.format.sampleSize) + "/" +
                     std::to_string(c.format.channelCount));
        publish(c.format);
        audioRing.reset();
        const upnp::MediaItem item = liveItem();
        std::size_t chosen = 99;
        ASSERT_EQ(upnp::findBestResource(item, upnp::parseProtocolInfoList(c.sink), chosen), upnp::kSuccess);
        EXPECT_EQ(chosen, 1u);
        std::size_t wavChoice = 99;
        const auto wavSink = upnp::parseProtocolInfoList("http-get:*:audio/*:*," + std::string(c.sink));
        ASSERT_EQ(upnp::findBestResource(item, wavSink, wavChoice), upnp::kSuccess);
        EXPECT_EQ(wavChoice, 0u);

        const upnp::HttpResponse wav = fetch(item.resources[0].uri);
        const upnp::HttpResponse pcm = fetch(item.resources[chosen].uri);
        ASSERT_TRUE(wav.stream && pcm.stream);
        const int sampleBytes = c.format.sampleSize / 8;
        const int frame = sampleBytes * c.format.channelCount;
        QByteArray captured(frame * 3000, Qt::Uninitialized);
        for (int i = 0; i < captured.size(); ++i) captured[i] = static_cast<char>(i * 37 + i / 251);
        for (int at = 0; at < captured.size(); at += frame * 100)
            audioRing.write(captured.constData() + at, frame * 100);

        const QByteArray wavBody = readBody(*wav.stream, 44 + captured.size());
        const QByteArray pcmBody = readBody(*pcm.stream, static_cast<int>(captured.size()));
        ASSERT_EQ(wavBody.size(), 44 + captured.size());
        ASSERT_EQ(pcmBody.size(), captured.size());
        EXPECT_EQ(wavBody.left(44), streamHeader.bytes());
        const QByteArray data = wavBody.mid(44);
        EXPECT_EQ(data, captured);
        QByteArray reversed = data;
        for (int at = 0; at < reversed.size(); at += sampleBytes)
            std::reverse(reversed.begin() + at, reversed.begin() + at + sampleBytes);
        EXPECT_EQ(pcmBody, reversed) << "the first sample: " << pcmBody.left(sampleBytes).toHex().toStdString();
    }
}

}  // namespace
