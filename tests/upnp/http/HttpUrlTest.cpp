/*
 * Checks that URL text is parsed into host, port and path, printed back in one normal form, and
 * refused when it is malformed. The percent encoding tests cover both directions: paths are
 * encoded before they go into a URL, and decoding has to undo that exactly. Most tests walk a
 * table of cases, so new behaviour is usually pinned by adding a row.
 */
#include <gtest/gtest.h>

#include "upnp/http/HttpUrl.h"

using namespace upnp;

TEST(HttpUrl, ParsesAndPrintsWithThePortAlways) {
    struct Case {
        const char *text;
        const char *host;
        std::uint16_t port;
        const char *path;
        const char *printed;
    };
    const Case cases[] = {
        {"http://10.0.0.2:49152/%25/Halvern%20Stream.wav", "10.0.0.2", 49152, "/%25/Halvern%20Stream.wav",
         "http://10.0.0.2:49152/%25/Halvern%20Stream.wav"},
        {"http://example.org/desc.xml", "example.org", 80, "/desc.xml", "http://example.org:80/desc.xml"},
        {"HTTP://host", "host", 80, "/", "http://host:80/"},
        {"http://host:8080", "host", 8080, "/", "http://host:8080/"},
        {"http://host:8080?q=1", "host", 8080, "/?q=1", "http://host:8080/?q=1"},
        {"http://host/a/b?x=1&y=2#top", "host", 80, "/a/b?x=1&y=2", "http://host:80/a/b?x=1&y=2"},
        {"http://[::1]:5000/x", "::1", 5000, "/x", "http://[::1]:5000/x"},
        {"http://host:0/", "host", 0, "/", "http://host:0/"},
        {"http://host:65535/", "host", 65535, "/", "http://host:65535/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = HttpUrl::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->toString(), c.printed);
        // The printed form must parse to an equal URL, so printing loses nothing that parsing
        // kept.
        EXPECT_EQ(HttpUrl::parse(url->toString()), url);
    }
}

TEST(HttpUrl, RefusesWhatIsNoHttpUrl) {
    for (const char *bad : {"", "http://", "http:///path", "https://host/", "ftp://host/", "host:80/x", "http:/host",
                            "http://host:/x", "http://host:65536/", "http://host:-1/", "http://host:8o/",
                            "http://user@host/", "http://host/a b", "http://ho\tst/", "http://[::1/",
                            "http://[::1]x/", "http://host\n/", "http://a]b/", "http://::1/",
                            // Brackets hold an IPv6 address and nothing else.
                            "HTTP://[fe8[fe0]", "http://[host]/", "http://[]/", "http://[::1%eth0]/"}) {
        EXPECT_FALSE(HttpUrl::parse(bad)) << bad;
    }
}

TEST(HttpUrl, BuiltFromParts) {
    HttpUrl url;
    url.host = "192.168.1.20";
    url.port = 80;
    url.path = percentEncode("/%/Halvern Stream.wav");
    EXPECT_EQ(url.toString(), "http://192.168.1.20:80/%25/Halvern%20Stream.wav");
}

TEST(PercentEncoding, EncodesTheUnsafeSet) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Bytes are encoded one by one, so the two UTF-8 bytes C3 A9 give "%C3%A9". A plain "%"
    // becomes "%25", without which decoding could not restore the text.
    const Case cases[] = {
        {"/%/Halvern Stream.wav", "/%25/Halvern%20Stream.wav"},
        {"a\\b", "a%5Cb"},
        {"!\"<>^`{}|?#[]", "%21%22%3C%3E%5E%60%7B%7D%7C%3F%23%5B%5D"},
        {std::string("\x01\x1F\x7F\x80\xFF", 5), "%01%1F%7F%80%FF"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"keep/these-._~:@&=+$,;'()*", "keep/these-._~:@&=+$,;'()*"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(percentEncode(c.text), c.encoded) << c.text;
        EXPECT_EQ(percentDecode(c.encoded), c.text) << c.encoded;
    }
    // The second argument names further characters to encode; without it "&" and "=" stay as they
    // are.
    EXPECT_EQ(percentEncode("a&b=c", "&="), "a%26b%3Dc");
}

TEST(PercentEncoding, DecodesOnlyTwoHexDigits) {
    struct Case {
        const char *encoded;
        const char *decoded;
    };
    // A "%" without two hex digits after it stays literal, and decoding makes a single pass:
    // "%%41" keeps its first "%" and turns "%41" into "A", while "%2541" gives "%41" and not "A".
    const Case cases[] = {
        {"Halvern%20Stream.wav", "Halvern Stream.wav"},
        {"%2f%2F", "//"},
        {"100%", "100%"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%2541", "%41"},
        {"a%2", "a%2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(percentDecode(c.encoded), c.decoded) << c.encoded;
    }
    // Kept out of the table because a C string would end at the NUL and compare as empty.
    EXPECT_EQ(percentDecode("%00"), std::string(1, '\0'));
}
