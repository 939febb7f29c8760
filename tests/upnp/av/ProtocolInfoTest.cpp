/*
 * Checks how a file name and a kind of client become the four-field protocolInfo text of a
 * resource, and how such text is read back. The chain runs from the file's extension to a MIME
 * type, from that type and the client kind to the DLNA fourth field, and from there to the whole
 * text. The client kind itself is worked out from the request's User-Agent. Printed text is then
 * parsed again and must give an equal value, while malformed text must be refused.
 */
#include <gtest/gtest.h>

#include "upnp/base/MimeTypes.h"
#include "upnp/av/ProtocolInfo.h"

using namespace upnp;

namespace {
// Compared as text, so the order of the three parameters counts as well as their values. A
// profile, where there is one, goes in front of them.
constexpr const char *kOrdinaryFlags = "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";
}

TEST(MimeTypes, ByExtensionIgnoringCase) {
    struct Case {
        const char *fileName;
        const char *mimeType;
    };
    // The extension is what follows the last dot of the last path part: "archive.tar.mp3" is an
    // MP3, while the dots in "dir.with.dots/noextension" belong to a directory and give no type.
    // An unknown, empty or absent extension falls back to application/octet-stream, so there is a
    // type for the empty name too.
    const Case cases[] = {
        {"Halvern Stream.wav", "audio/wav"},
        {"LOUD.WAV", "audio/wav"},
        {"a.mp3", "audio/mpeg"},
        {"a.Flac", "audio/flac"},
        {"a.m4a", "audio/mp4"},
        {"a.ogg", "audio/ogg"},
        {"a.aac", "audio/aac"},
        {"a.wma", "audio/x-ms-wma"},
        {"a.aiff", "audio/x-aiff"},
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.gif", "image/gif"},
        {"a.mp4", "video/mp4"},
        {"a.mkv", "video/x-matroska"},
        {"a.avi", "video/x-msvideo"},
        {"archive.tar.mp3", "audio/mpeg"},
        {"./music/track.flac", "audio/flac"},
        {"Halvern Stream", "application/octet-stream"},
        {"a.unknownext", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"dir.with.dots/noextension", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mimeTypeForFileName(c.fileName), c.mimeType) << c.fileName;
    }
}

TEST(ProtocolInfo, FourthFieldByTypeAndClient) {
    struct Case {
        const char *mimeType;
        ClientKind client;
        // A std::string because the rows with a profile are joined at run time; it also makes the
        // comparison one of contents, not of pointers.
        std::string fourthField;
    };
    // For "audio/l16; Rate=48000" the type and the parameter name match despite their case, the
    // blank is skipped, and the absent channel count is no obstacle, so the LPCM profile is given.
    // A rate of 96000 or 6 channels only loses the profile; the ordinary flags stay.
    const Case cases[] = {
        {"audio/x-wav", ClientKind::Ordinary, kOrdinaryFlags},
        {"audio/wav", ClientKind::Ordinary, kOrdinaryFlags},
        {"application/octet-stream", ClientKind::Ordinary, kOrdinaryFlags},
        {"audio/mpeg", ClientKind::Ordinary, std::string("DLNA.ORG_PN=MP3;") + kOrdinaryFlags},
        // LPCM is 16-bit at 44.1 or 48 kHz, one or two channels.
        {"audio/L16;rate=44100;channels=2", ClientKind::Ordinary, std::string("DLNA.ORG_PN=LPCM;") + kOrdinaryFlags},
        {"audio/L16;rate=48000;channels=1", ClientKind::Ordinary, std::string("DLNA.ORG_PN=LPCM;") + kOrdinaryFlags},
        {"audio/l16; Rate=48000", ClientKind::Ordinary, std::string("DLNA.ORG_PN=LPCM;") + kOrdinaryFlags},
        {"audio/L16", ClientKind::Ordinary, std::string("DLNA.ORG_PN=LPCM;") + kOrdinaryFlags},
        {"audio/L16;rate=96000;channels=2", ClientKind::Ordinary, kOrdinaryFlags},
        {"audio/L16;rate=44100;channels=6", ClientKind::Ordinary, kOrdinaryFlags},
        {"audio/L24;rate=48000;channels=2", ClientKind::Ordinary, kOrdinaryFlags},
        {"audio/L16;rate=44100;channels=2", ClientKind::Sonos, "*"},
        {"image/jpeg", ClientKind::Ordinary, std::string("DLNA.ORG_PN=JPEG_LRG;") + kOrdinaryFlags},
        {"audio/x-wav", ClientKind::Sonos, "*"},
        {"audio/mpeg", ClientKind::Sonos, "*"},
    };
    for (const Case &c : cases) {
        // Some MIME types appear once for each client kind, so the trace alone doesn't tell which
        // row failed; the expected value printed with it does.
        SCOPED_TRACE(c.mimeType);
        EXPECT_EQ(dlnaFourthField(c.mimeType, c.client), c.fourthField);
    }
}

TEST(ProtocolInfo, ClientKindFromUserAgent) {
    EXPECT_EQ(clientKindFromUserAgent("Linux UPnP/1.0 Sonos/29.3-87071 (ZPS1)"), ClientKind::Sonos);
    EXPECT_EQ(clientKindFromUserAgent("sonos"), ClientKind::Sonos);
    EXPECT_EQ(clientKindFromUserAgent("SONOS"), ClientKind::Sonos);
    EXPECT_EQ(clientKindFromUserAgent("gmediarender/0.0.9"), ClientKind::Ordinary);
    EXPECT_EQ(clientKindFromUserAgent(""), ClientKind::Ordinary);

    // The same request is used twice: without a User-Agent it counts as an ordinary client, so
    // this check has to come before the header is set.
    HttpRequest request{http::verb::post, "/control", 11};
    EXPECT_EQ(protocolInfoText("Halvern Stream.wav", request), std::string("http-get:*:audio/wav:") + kOrdinaryFlags);
    request.set(http::field::user_agent, "Linux UPnP/1.0 Sonos/29.3");
    EXPECT_EQ(protocolInfoText("Halvern Stream.wav", request), "http-get:*:audio/wav:*");
}

TEST(ProtocolInfo, EveryKnownTypeFormsAValidProtocolInfo) {
    for (const char *fileName : {"a.wav", "a.mp3", "a.l16", "a.jpg", "a.mp4", "a.wmv", "a", "a.txt"}) {
        for (ClientKind client : {ClientKind::Ordinary, ClientKind::Sonos}) {
            const ProtocolInfo info = protocolInfoForFile(fileName, client);
            const auto reparsed = ProtocolInfo::parse(info.toString());
            // Stops the test here, since the next line dereferences the result.
            ASSERT_TRUE(reparsed) << info.toString();
            EXPECT_EQ(*reparsed, info);
        }
    }
}

TEST(ProtocolInfo, ParseAndPrint) {
    const auto info = ProtocolInfo::parse("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->protocol, "http-get");
    EXPECT_EQ(info->network, "*");
    EXPECT_EQ(info->contentFormat, "audio/mpeg");
    EXPECT_EQ(info->parameter("DLNA.ORG_PN"), "MP3");
    EXPECT_EQ(info->parameter("DLNA.ORG_OP"), "01");
    EXPECT_FALSE(info->parameter("DLNA.ORG_CI"));
    // The semicolon that ended the input is gone: empty parameters are skipped in parsing and not
    // printed again.
    EXPECT_EQ(info->toString(), "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01");

    // A fourth field of "*" is held as no parameters at all, and no parameters print as "*" again.
    const auto any = ProtocolInfo::parse("http-get:*:*:*");
    ASSERT_TRUE(any);
    EXPECT_TRUE(any->parameters.empty());
    EXPECT_EQ(any->toString(), "http-get:*:*:*");

    // Only colons part the fields, so the semicolons of the MIME parameters stay in contentFormat.
    // Blanks around the whole text are dropped.
    const auto renderer = ProtocolInfo::parse(" http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM ");
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->contentFormat, "audio/L16;rate=44100;channels=2");

    // Refused are too few fields, an empty field in any of the four places, and a parameter that
    // lacks its "=" or its name.
    for (const char *bad : {"", "http-get", "http-get:*:audio/wav", ":*:audio/wav:*", "http-get::audio/wav:*",
                            "http-get:*::*", "http-get:*:audio/wav:", "http-get:*:audio/wav:DLNA.ORG_PN",
                            "http-get:*:audio/wav:=MP3"}) {
        EXPECT_FALSE(ProtocolInfo::parse(bad)) << bad;
    }
}
