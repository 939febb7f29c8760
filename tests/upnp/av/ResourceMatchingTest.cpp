/*
 * Checks how a controller picks the resource of a media item that a renderer can play. The
 * renderer's comma-separated sink list is parsed into ProtocolInfo entries, each resource's own
 * protocol info is matched against them, and the first resource that some entry takes is chosen by
 * its index. The tests follow these three steps in order: list parsing, matching of a single pair,
 * then the choice over a whole item. They share the sink lists and server strings defined at the
 * top, so changing one of those affects several tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "upnp/av/ProtocolInfo.h"
#include "upnp/av/ResourceMatching.h"

using namespace upnp;

namespace {

// Names no DLNA profile, so against a sink entry only the protocol, network and MIME type decide.
// That is why it fits the plain audio/x-wav entry of kProfileSink.
constexpr const char *kOwnServerWav =
    "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";
// Carries both MIME parameters and a profile, so a sink entry can turn it down for its rate, its
// channels or its profile, as well as for its type.
constexpr const char *kOwnServerL16 =
    "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;"
    "DLNA.ORG_FLAGS=01500000000000000000000000000000";

// SinkProtocolInfo of gmediarender 0.1 with GStreamer 1.22, as GetProtocolInfo
// answered it.
constexpr const char *kGmediarenderSink =
    "http-get:*:application/dash+xml:*,http-get:*:application/kate:*,http-get:*:application/mxf:*,"
    "http-get:*:application/ogg:*,http-get:*:application/sdp:*,http-get:*:application/ttml+xml:*,"
    "http-get:*:application/vnd.ms-sstr+xml:*,http-get:*:application/x-3gp:*,"
    "http-get:*:application/x-apetag:*,http-get:*:application/x-ass:*,http-get:*:application/x-bzip:*,"
    "http-get:*:application/x-dtls:*,http-get:*:application/x-gdp:*,http-get:*:application/x-hls:*,"
    "http-get:*:application/x-icy:*,http-get:*:application/x-id3:*,http-get:*:application/x-kate:*,"
    "http-get:*:application/x-navi-animation:*,http-get:*:application/x-ogg-avi:*,"
    "http-get:*:application/x-ogm-audio:*,http-get:*:application/x-ogm-text:*,"
    "http-get:*:application/x-ogm-video:*,http-get:*:application/x-rtcp:*,"
    "http-get:*:application/x-rtcp-stream:*,http-get:*:application/x-rtp:*,"
    "http-get:*:application/x-rtp-stream:*,http-get:*:application/x-sctp:*,"
    "http-get:*:application/x-srtcp:*,http-get:*:application/x-srtcp-stream:*,"
    "http-get:*:application/x-srtp:*,http-get:*:application/x-srtp-stream:*,"
    "http-get:*:application/x-ssa:*,http-get:*:application/x-subtitle:*,"
    "http-get:*:application/x-subtitle-avi:*,http-get:*:application/x-subtitle-dks:*,"
    "http-get:*:application/x-subtitle-lrc:*,http-get:*:application/x-subtitle-mpl2:*,"
    "http-get:*:application/x-subtitle-qttext:*,http-get:*:application/x-subtitle-sami:*,"
    "http-get:*:application/x-subtitle-tmplayer:*,http-get:*:application/x-subtitle-unknown:*,"
    "http-get:*:application/x-subtitle-vtt:*,http-get:*:application/x-teletext:*,"
    "http-get:*:application/x-usf:*,http-get:*:application/x-yuv4mpeg:*,http-get:*:application/xges:*,"
    "http-get:*:audio/*:*,http-get:*:audio/AMR:*,http-get:*:audio/AMR-WB:*,http-get:*:audio/G722:*,"
    "http-get:*:audio/G723:*,http-get:*:audio/G729:*,http-get:*:audio/L16;rate=44100;channels=2:*,"
    "http-get:*:audio/ac3:*,http-get:*:audio/aiff:*,http-get:*:audio/alac:*,http-get:*:audio/aptx:*,"
    "http-get:*:audio/aptx-hd:*,http-get:*:audio/isac:*,http-get:*:audio/m4a:*,http-get:*:audio/midi:*,"
    "http-get:*:audio/mp4:*,http-get:*:audio/mpeg:*,http-get:*:audio/ms-gsm:*,http-get:*:audio/ogg:*,"
    "http-get:*:audio/riff-midi:*,http-get:*:audio/webm:*,http-get:*:audio/x-ac3:*,"
    "http-get:*:audio/x-adpcm:*,http-get:*:audio/x-aiff:*,http-get:*:audio/x-alac:*,"
    "http-get:*:audio/x-alaw:*,http-get:*:audio/x-amr-nb-sh:*,http-get:*:audio/x-amr-wb-sh:*,"
    "http-get:*:audio/x-au:*,http-get:*:audio/x-ay:*,http-get:*:audio/x-bv:*,http-get:*:audio/x-celt:*,"
    "http-get:*:audio/x-dts:*,http-get:*:audio/x-eac3:*,http-get:*:audio/x-flac:*,"
    "http-get:*:audio/x-gbs:*,http-get:*:audio/x-gsm:*,http-get:*:audio/x-gym:*,http-get:*:audio/x-hes:*,"
    "http-get:*:audio/x-iLBC:*,http-get:*:audio/x-ircam:*,http-get:*:audio/x-it:*,"
    "http-get:*:audio/x-kss:*,http-get:*:audio/x-ldac:*,http-get:*:audio/x-lpcm:*,"
    "http-get:*:audio/x-m4a:*,http-get:*:audio/x-matroska:*,http-get:*:audio/x-midi-event:*,"
    "http-get:*:audio/x-mod:*,http-get:*:audio/x-mpeg:*,http-get:*:audio/x-mulaw:*,"
    "http-get:*:audio/x-musepack:*,http-get:*:audio/x-nellymoser:*,http-get:*:audio/x-nist:*,"
    "http-get:*:audio/x-nsf:*,http-get:*:audio/x-opus:*,http-get:*:audio/x-paris:*,"
    "http-get:*:audio/x-pn-realaudio:*,http-get:*:audio/x-private1-ac3:*,"
    "http-get:*:audio/x-private1-dts:*,http-get:*:audio/x-raw:*,http-get:*:audio/x-rf64:*,"
    "http-get:*:audio/x-s3m:*,http-get:*:audio/x-sap:*,http-get:*:audio/x-sbc:*,"
    "http-get:*:audio/x-scpls:*,http-get:*:audio/x-sds:*,http-get:*:audio/x-siren:*,"
    "http-get:*:audio/x-spc:*,http-get:*:audio/x-speex:*,http-get:*:audio/x-stm:*,"
    "http-get:*:audio/x-svx:*,http-get:*:audio/x-tta:*,http-get:*:audio/x-unaligned-raw:*,"
    "http-get:*:audio/x-vgm:*,http-get:*:audio/x-voc:*,http-get:*:audio/x-vorbis:*,"
    "http-get:*:audio/x-w64:*,http-get:*:audio/x-wav:*,http-get:*:audio/x-wavpack:*,"
    "http-get:*:audio/x-wavpack-correction:*,http-get:*:audio/x-wma:*,http-get:*:audio/x-xi:*,"
    "http-get:*:audio/x-xm:*,http-get:*:closedcaption/x-cea-608:*,http-get:*:closedcaption/x-cea-708:*,"
    "http-get:*:image/bmp:*,http-get:*:image/jp2:*,http-get:*:image/jpeg:*,http-get:*:image/png:*,"
    "http-get:*:image/svg:*,http-get:*:image/svg+xml:*,http-get:*:image/tiff:*,"
    "http-get:*:image/vnd.wap.wbmp:*,http-get:*:image/webp:*,http-get:*:image/x-MS-bmp:*,"
    "http-get:*:image/x-bitmap:*,http-get:*:image/x-bmp:*,http-get:*:image/x-cmu-raster:*,"
    "http-get:*:image/x-exr:*,http-get:*:image/x-icon:*,http-get:*:image/x-j2c:*,"
    "http-get:*:image/x-jpc:*,http-get:*:image/x-jpc-striped:*,http-get:*:image/x-pcx:*,"
    "http-get:*:image/x-pixmap:*,http-get:*:image/x-portable-anymap:*,"
    "http-get:*:image/x-portable-bitmap:*,http-get:*:image/x-portable-graymap:*,"
    "http-get:*:image/x-portable-pixmap:*,http-get:*:image/x-sun-raster:*,http-get:*:image/x-tga:*,"
    "http-get:*:meta/x-klv:*,http-get:*:multipart/x-mixed-replace:*,http-get:*:raw/x-pcap:*,"
    "http-get:*:subpicture/x-dvb:*,http-get:*:subpicture/x-dvd:*,http-get:*:subpicture/x-pgs:*,"
    "http-get:*:subtitle/x-kate:*,http-get:*:text/plain:*,http-get:*:text/x-cmml:*,"
    "http-get:*:text/x-raw:*,http-get:*:text/x-xptv:*,http-get:*:video/mj2:*,http-get:*:video/mpeg:*,"
    "http-get:*:video/mpegts:*,http-get:*:video/ogg:*,http-get:*:video/quicktime:*,"
    "http-get:*:video/webm:*,http-get:*:video/x-av1:*,http-get:*:video/x-bayer:*,"
    "http-get:*:video/x-cdxa:*,http-get:*:video/x-cineform:*,http-get:*:video/x-daala:*,"
    "http-get:*:video/x-dirac:*,http-get:*:video/x-divx:*,http-get:*:video/x-dnxhd:*,"
    "http-get:*:video/x-dv:*,http-get:*:video/x-ffv:*,http-get:*:video/x-flash-screen:*,"
    "http-get:*:video/x-flash-video:*,http-get:*:video/x-fli:*,http-get:*:video/x-flv:*,"
    "http-get:*:video/x-fwht:*,http-get:*:video/x-h261:*,http-get:*:video/x-h263:*,"
    "http-get:*:video/x-h264:*,http-get:*:video/x-h265:*,http-get:*:video/x-huffyuv:*,"
    "http-get:*:video/x-ivf:*,http-get:*:video/x-jpeg:*,http-get:*:video/x-matroska:*,"
    "http-get:*:video/x-matroska-3d:*,http-get:*:video/x-mp4-part:*,http-get:*:video/x-ms-asf:*,"
    "http-get:*:video/x-msmpeg:*,http-get:*:video/x-msvideo:*,http-get:*:video/x-pn-realvideo:*,"
    "http-get:*:video/x-prores:*,http-get:*:video/x-pwc1:*,http-get:*:video/x-pwc2:*,"
    "http-get:*:video/x-qt-part:*,http-get:*:video/x-raw:*,http-get:*:video/x-smoke:*,"
    "http-get:*:video/x-sonix:*,http-get:*:video/x-svq:*,http-get:*:video/x-theora:*,"
    "http-get:*:video/x-unaligned-raw:*,http-get:*:video/x-vmnc:*,http-get:*:video/x-vp6-alpha:*,"
    "http-get:*:video/x-vp6-flash:*,http-get:*:video/x-vp8:*,http-get:*:video/x-vp9:*,"
    "http-get:*:video/x-wmv:*"
    ;

// Lists in the manner of a DLNA renderer that names profiles (Rygel-like) and
// of a Sonos player.
constexpr const char *kProfileSink =
    "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3,http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM,"
    "http-get:*:audio/L16;rate=48000;channels=2:DLNA.ORG_PN=LPCM,http-get:*:audio/vnd.dlna.adts:DLNA.ORG_PN=AAC_ADTS_320,"
    "http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320,http-get:*:audio/x-ms-wma:DLNA.ORG_PN=WMABASE,"
    "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG,"
    "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL,http-get:*:audio/x-wav:*";
// Eight entries use http-get and six use other protocols. Several of those six leave the format
// open with "*", so they would take any resource if the protocol were not compared.
constexpr const char *kSonosSink =
    "http-get:*:audio/mpeg:*,http-get:*:application/octet-stream:*,http-get:*:audio/mp4:*,"
    "http-get:*:audio/x-ms-wma:*,http-get:*:audio/wav:*,http-get:*:audio/flac:*,http-get:*:audio/x-m4a:*,http-get:*:audio/ogg:*,"
    "x-file-cifs:*:audio/mpeg:*,x-rincon:*:*:*,x-rincon-mp3radio:*:*:*,x-rincon-playlist:*:*:*,"
    "x-sonosapi-stream:*:*:*,x-sonos-htastream:*:*:*";

// Builds an item whose resources stand in the order of the arguments. The choice of a resource
// depends on that order, and the expected indexes in the tables count from it.
MediaItem itemWith(std::initializer_list<const char *> protocolInfos) {
    MediaItem item;
    item.id = "1";
    item.objectClass = "object.item.audioItem.musicTrack";
    for (const char *protocolInfo : protocolInfos) {
        MediaResource resource;
        // The size is read before the resource is added, so each URI ends in the resource's own
        // index: 0 for the first, 1 for the second.
        resource.uri = std::string("http://h/") + std::to_string(item.resources.size());
        resource.protocolInfo = protocolInfo;
        item.resources.push_back(resource);
    }
    return item;
}

// Parses a text that the test itself supplies and fails the test if it can't be read, so a
// mistyped row is reported and doesn't pass unnoticed as a pair that simply doesn't match.
ProtocolInfo info(const char *text) {
    const auto parsed = ProtocolInfo::parse(text);
    // A non-fatal check, because the ASSERT macros can't be used in a function that returns a
    // value. The test goes on, so the next line falls back to a default ProtocolInfo and never
    // dereferences an empty result.
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(ProtocolInfo{});
}

}  // namespace

TEST(ProtocolInfoList, RealAndOddLists) {
    const auto gmediarender = parseProtocolInfoList(kGmediarenderSink);
    // The exact count shows that no entry was lost or split, for instance at the semicolons inside
    // the L16 entry. It also has to stop the test on a mismatch, as front() needs a list that
    // isn't empty.
    ASSERT_EQ(gmediarender.size(), 220u);
    EXPECT_EQ(gmediarender.front().toString(), "http-get:*:application/dash+xml:*");
    // The prefix is compared with its case, which works here because the list spells it
    // "audio/L16". The search runs on a named list, so the iterator stays valid for the checks
    // below.
    const auto l16 = std::find_if(gmediarender.begin(), gmediarender.end(),
                                  [](const ProtocolInfo &i) { return i.contentFormat.starts_with("audio/L16"); });
    // Guards the dereferences that follow: with no such entry the iterator would be the end of the
    // list.
    ASSERT_NE(l16, gmediarender.end());
    EXPECT_EQ(l16->contentFormat, "audio/L16;rate=44100;channels=2");
    // Rate and channels belong to the MIME type and stay in contentFormat; parameters holds the
    // fourth field alone, which is "*" here.
    EXPECT_TRUE(l16->parameters.empty());

    const auto profiles = parseProtocolInfoList(kProfileSink);
    // Fatal, since the next line takes the entry at index 1.
    ASSERT_EQ(profiles.size(), 10u);
    EXPECT_EQ(profiles[1].parameter("DLNA.ORG_PN"), "LPCM");
    EXPECT_EQ(parseProtocolInfoList(kSonosSink).size(), 14u);

    struct Case {
        const char *list;
        std::vector<std::string> entries;
    };
    // A bad entry is dropped by itself and the rest of the list still counts. In the row that
    // starts with "garbage", the first entry has one field, the second three and the third an
    // empty network, so only audio/flac is left. "DIVX" is refused as a parameter without "=",
    // while the empty parameters of "MP3;;" are just skipped. Empty entries and blanks, tabs or
    // line ends around an entry do no harm.
    const Case cases[] = {
        {"", {}},
        {" , ,, ", {}},
        {" http-get:*:audio/mpeg:* ,\thttp-get:*:audio/x-wav:*\r\n",
         {"http-get:*:audio/mpeg:*", "http-get:*:audio/x-wav:*"}},
        {",http-get:*:audio/mpeg:*,,", {"http-get:*:audio/mpeg:*"}},
        {"garbage,http-get:*:audio/mpeg,http-get::audio/mpeg:*,http-get:*:audio/flac:*",
         {"http-get:*:audio/flac:*"}},
        {"http-get:*:video/x-msvideo:DIVX,http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;;",
         {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3"}},
        {"rtsp-rtp-udp:*:MP3:*", {"rtsp-rtp-udp:*:MP3:*"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> entries;
        for (const ProtocolInfo &entry : parseProtocolInfoList(c.list)) {
            // Entries are compared in their printed form, so the expected strings lack the blanks
            // and spare semicolons of the input.
            entries.push_back(entry.toString());
        }
        EXPECT_EQ(entries, c.entries) << c.list;
    }
}

// Each row pairs one resource with one sink entry. Protocol, network, MIME type and DLNA profile
// all have to agree, and a single difference is enough to refuse the pair.
TEST(ProtocolInfoMatching, Table) {
    struct Case {
        const char *resource;
        const char *sink;
        bool matches;
    };
    // A "*" stands for a whole field or a whole subtype, on either side, but not for part of a
    // name: "audio/w*" doesn't take audio/wav. Nor is a common beginning enough, as audio/wavpack
    // shows. MIME parameters are compared by name, whatever their order, case of name or blanks:
    // "rate=44100 ;channels=2" agrees with "Channels=2;rate=44100". For kOwnServerL16 against
    // rate=48000 the channels agree but 44100 differs from 48000, so the pair fails; against plain
    // audio/L16 there is nothing to disagree with.
    const Case cases[] = {
        {kOwnServerWav, "http-get:*:audio/wav:*", true},
        // The same format under its other names.
        {kOwnServerWav, "http-get:*:audio/x-wav:*", true},
        {"http-get:*:audio/x-wav:*", "http-get:*:audio/wave:*", true},
        {"http-get:*:audio/x-flac:*", "http-get:*:audio/flac:*", true},
        {"http-get:*:audio/aiff:*", "http-get:*:audio/x-aiff:*", true},
        {kOwnServerWav, "http-get:*:audio/*:*", true},
        {"http-get:*:audio/*:*", "http-get:*:audio/mpeg:*", true},
        {kOwnServerWav, "http-get:*:*:*", true},
        {kOwnServerWav, "http-get:*:AUDIO/WAV:*", true},
        {kOwnServerWav, "HTTP-GET:*:audio/wav:*", true},
        {kOwnServerWav, "http-get:*:audio/mpeg:*", false},
        {kOwnServerWav, "http-get:*:audio/wavpack:*", false},
        {kOwnServerWav, "http-get:*:video/*:*", false},
        {kOwnServerWav, "http-get:*:audio/w*:*", false},
        {kOwnServerWav, "rtsp-rtp-udp:*:audio/wav:*", false},
        {kOwnServerWav, "x-rincon:*:*:*", false},
        {kOwnServerWav, "*:*:audio/wav:*", true},
        {"http-get:10.0.0.1:audio/wav:*", "http-get:10.0.0.2:audio/wav:*", false},
        {"http-get:10.0.0.1:audio/wav:*", "http-get:*:audio/wav:*", true},
        // MIME parameters both name must agree.
        {"http-get:*:audio/L16;rate=44100;channels=2:*", "http-get:*:audio/L16;rate=44100;channels=2:*", true},
        {"http-get:*:audio/l16; rate=44100 ;channels=2:*", "http-get:*:audio/L16;Channels=2;rate=44100:*", true},
        {"http-get:*:audio/L16;rate=48000;channels=2:*", "http-get:*:audio/L16;rate=44100;channels=2:*", false},
        {"http-get:*:audio/L16;rate=44100;channels=1:*", "http-get:*:audio/L16;rate=44100;channels=2:*", false},
        {"http-get:*:audio/L16:*", "http-get:*:audio/L16;rate=44100;channels=2:*", true},
        {"http-get:*:audio/L16;rate=48000;channels=2:*", "http-get:*:audio/L16:*", true},
        {kOwnServerL16, "http-get:*:audio/L16:*", true},
        {kOwnServerL16, "http-get:*:audio/L16;rate=44100;channels=2:*", true},
        {kOwnServerL16, "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM", true},
        {kOwnServerL16, "http-get:*:audio/L16;rate=48000;channels=2:*", false},
        {kOwnServerL16, "http-get:*:audio/L24:*", false},
        {kOwnServerL16, "http-get:*:audio/x-wav:*", false},
        // DLNA profiles count where both name one.
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", true},
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:*", true},
        {"http-get:*:audio/mpeg:DLNA.ORG_OP=01", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", true},
        {"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG", "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM", false},
        {"http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM", "http-get:*:audio/*:DLNA.ORG_PN=LPCM", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(protocolInfoMatches(info(c.resource), info(c.sink)), c.matches) << c.resource << " / " << c.sink;
    }
}

// The result tells two kinds of failure apart. A sink list without one readable entry gives
// kFailure, as nothing is known about the renderer, while a readable list that takes none of the
// resources gives kErrorNoSuchItem.
TEST(FindBestResource, FirstResourceInTheObjectsOrderThatASinkTakes) {
    struct Case {
        const char *name;
        MediaItem item;
        const char *sink;
        Result result;
        // Counts only in rows that succeed; the 0 in the failing rows is a filler that is never
        // compared.
        std::size_t index;
    };
    // In "only the second is taken" resource 0 is L16 at 48000, which is neither WAV nor the
    // sink's 44100, so it is passed over; resource 1 is audio/wav, another name for the sink's
    // audio/x-wav, which gives index 1. In "object order beats sink order" the sink lists MPEG
    // before FLAC, yet FLAC wins with index 0 because the item has it first. In the "unreadable"
    // row the first two resources don't parse, and skipping them must not shift the index: the
    // answer is 2 in the item's own list.
    const Case cases[] = {
        {"own server to gmediarender", itemWith({kOwnServerWav}), kGmediarenderSink, kSuccess, 0},
        {"own server to a profile sink", itemWith({kOwnServerWav}), kProfileSink, kSuccess, 0},
        {"own server to Sonos", itemWith({kOwnServerWav}), kSonosSink, kSuccess, 0},
        {"nothing the sink plays", itemWith({"http-get:*:video/mp4:*", "http-get:*:audio/x-ape:*"}), kSonosSink,
         kErrorNoSuchItem, 0},
        {"only the second is taken",
         itemWith({"http-get:*:audio/L16;rate=48000;channels=2:DLNA.ORG_PN=LPCM", kOwnServerWav}),
         "http-get:*:audio/x-wav:*,http-get:*:audio/L16;rate=44100;channels=2:*", kSuccess, 1},
        {"object order beats sink order",
         itemWith({"http-get:*:audio/flac:*", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3"}), kSonosSink, kSuccess, 0},
        {"unreadable protocol info is passed over",
         itemWith({"", "http-get:*:audio/mpeg", "http-get:*:audio/mpeg:*"}), kProfileSink, kSuccess, 2},
        {"profile mismatch", itemWith({"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN"}), kProfileSink,
         kErrorNoSuchItem, 0},
        {"no resource", itemWith({}), kGmediarenderSink, kErrorNoSuchItem, 0},
        // The live item: its WAV, then the same audio as L16.
        {"live item to gmediarender: the WAV", itemWith({kOwnServerWav, kOwnServerL16}), kGmediarenderSink, kSuccess,
         0},
        {"live item to an L16-only sink", itemWith({kOwnServerWav, kOwnServerL16}), "http-get:*:audio/L16:*",
         kSuccess, 1},
        {"live item to a sink of that L16 alone", itemWith({kOwnServerWav, kOwnServerL16}),
         "http-get:*:audio/L16;rate=44100;channels=2:*", kSuccess, 1},
        {"live item to a sink of another rate", itemWith({kOwnServerWav, kOwnServerL16}),
         "http-get:*:audio/L16;rate=48000;channels=2:*", kErrorNoSuchItem, 0},
        {"sink not known yet", itemWith({kOwnServerWav}), "", kFailure, 0},
        {"sink list with nothing readable", itemWith({kOwnServerWav}), " , garbage", kFailure, 0},
    };
    for (const Case &c : cases) {
        // A value no row can yield as an index, since the items have at most three resources. It
        // shows whether the call wrote to its output.
        std::size_t index = 99;
        EXPECT_EQ(findBestResource(c.item, parseProtocolInfoList(c.sink), index), c.result) << c.name;
        // On success the index must be the expected one; on failure it must still be 99, so
        // findBestResource has to leave the caller's variable untouched when it finds nothing.
        EXPECT_EQ(index, succeeded(c.result) ? c.index : 99u) << c.name;
    }
}
