/*
 * Pins how a request line with raw spaces in its target is made parseable, and how the first bytes
 * of a connection are judged before a whole line is there. Lines that need no encoding, or that
 * are malformed, yield nullopt.
 */
#include <gtest/gtest.h>

#include "upnp/http/RequestLine.h"

namespace upnp {
namespace {

TEST(RequestLine, EncodesRawSpacesOfTheTargetBetweenMethodAndAnHttp1Version) {
    // The method ends at the first space and the version starts after the last one, so "/a  b
    // c?x=1 2" in between is the target, each of its spaces becoming "%20". Other bytes, a lone
    // "%" included, are left alone.
    const struct {
        std::string_view line;
        std::optional<std::string> encoded;  // none: handed to the parser as it came
        // The target as sent, before encoding; not compared in rows without an encoded line.
        std::string target;
    } cases[] = {
        {"GET /Halvern Stream.wav HTTP/1.1", "GET /Halvern%20Stream.wav HTTP/1.1", "/Halvern Stream.wav"},
        {"HEAD /%/Halvern Stream.wav HTTP/1.0", "HEAD /%/Halvern%20Stream.wav HTTP/1.0", "/%/Halvern Stream.wav"},
        {"GET /a  b c?x=1 2 HTTP/1.1", "GET /a%20%20b%20c?x=1%202 HTTP/1.1", "/a  b c?x=1 2"},
        {"GET http://h:1/M\xc3\xbcsik Stream.wav HTTP/1.1", "GET http://h:1/M\xc3\xbcsik%20Stream.wav HTTP/1.1",
         "http://h:1/M\xc3\xbcsik Stream.wav"},
        // Nothing to encode.
        {"GET /Halvern%20Stream.wav HTTP/1.1", std::nullopt, ""},
        {"GET / HTTP/1.1", std::nullopt, ""},
        {"", std::nullopt, ""},
        // No version at the end, or none of HTTP/1.x: refused by the parser.
        {"GET /Halvern Stream.wav", std::nullopt, ""},
        {"GET /a b HTTP/2.0", std::nullopt, ""},
        {"GET /a b HTTP/1.10", std::nullopt, ""},
        {"GET /a b HTTP/1.x", std::nullopt, ""},
        {"GET /a b http/1.1", std::nullopt, ""},
        {"GET /a b HTTP/1.1 ", std::nullopt, ""},
        // A space next to the separators is a malformed line, not a name.
        {"GET  /a b HTTP/1.1", std::nullopt, ""},
        {"GET /a b  HTTP/1.1", std::nullopt, ""},
        {"GET  HTTP/1.1", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const std::optional<SpacedRequestLine> spaced = encodeTargetSpaces(c.line);
        // Stops the test on a mismatch, so the optionals below are dereferenced only when both
        // hold a value.
        ASSERT_EQ(spaced.has_value(), c.encoded.has_value());
        if (spaced) {
            EXPECT_EQ(spaced->line, *c.encoded);
            EXPECT_EQ(spaced->target, c.target);
        }
    }
}

TEST(RequestLine, TellsTheStartOfALineFromBytesThatBeginNone) {
    // A prefix may be empty, stop anywhere, end in "\r" or hold bytes above 0x7F.
    for (const std::string_view start : {"", "GET", "GET /Halvern Str", "M-SEARCH * HTTP/1.1\r", "GET /M\xc3\xbc"})
        EXPECT_TRUE(mayBecomeRequestLine(start)) << start;
    // One byte that cannot belong there is enough to refuse: "@" in the method, a control
    // character, a leading "\r".
    for (const std::string_view start : {"G@T", "GET /a\x01", "GET /a\tb", "\rGET", "GET\x7f"})
        EXPECT_FALSE(mayBecomeRequestLine(start)) << start;
}

}  // namespace
}  // namespace upnp
