/*
 * Checks the table of renderer rules and the pattern matching used to tell renderers apart. A
 * renderer is described by its maker, model and User-Agent, and the lookup answers with a pointer
 * to the table's own row, or null where no rule applies.
 */
#include <gtest/gtest.h>

#include "upnp/av/RendererRules.h"

using namespace upnp;

TEST(RendererRules, PatternsArePartsOrGlobsIgnoringCase) {
    struct Case {
        const char *pattern;
        const char *text;
        bool matches;
    };
    // A pattern without "*" or "?" may match anywhere in the text, but an empty one matches
    // nothing. "?" stands for exactly one character: "ZP?0" takes "ZP90", not "ZP100".
    const Case cases[] = {
        {"sonos", "Sonos, Inc.", true},
        {"sonos", "Linux UPnP/1.0 Sonos/29.3-87071 (ZPS1)", true},
        {"SONOS", "sonos", true},
        {"sonos", "Sono", false},
        {"", "anything", false},
        {"", "", false},
        {"RX-V*", "rx-v685", true},
        {"RX-V*", "Yamaha RX-V685", false},  // a glob covers the whole text
        {"*RX-V*", "Yamaha RX-V685", true},
        {"ZP?0", "ZP90", true},
        {"ZP?0", "ZP100", false},
        {"*", "", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*.*.*", "1.2", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(rendererPatternMatches(c.pattern, c.text), c.matches);
    }
}

TEST(RendererRules, SonosIsTheFirstRowAndIsFoundByMakerOrUserAgent) {
    ASSERT_FALSE(rendererRules().empty());
    // Has to be a reference: the lookups below are compared by address, which a copy of the row
    // would fail.
    const RendererRule &sonos = rendererRules().front();
    EXPECT_EQ(sonos.name, "Sonos");
    EXPECT_EQ(sonos.limits.maxRate, 48000u);
    EXPECT_EQ(sonos.limits.resource, PreferredResource::Wav);
    EXPECT_TRUE(sonos.plainFourthField);

    // Each identity fills in only one side, so either the maker or the User-Agent is enough by
    // itself.
    const RendererIdentity byMaker{.manufacturer = "Sonos, Inc.", .modelName = "Sonos One", .userAgent = {}};
    const RendererIdentity byUserAgent{.manufacturer = {}, .modelName = {},
                                       .userAgent = "Linux UPnP/1.0 Sonos/29.3-87071 (ZPS1)"};
    EXPECT_EQ(rendererRuleFor(byMaker), &sonos);
    EXPECT_EQ(rendererRuleFor(byUserAgent), &sonos);

    // The last identity is wholly empty and must find no rule either.
    for (const RendererIdentity &other :
         {RendererIdentity{.manufacturer = "Ivo Clarysse, Henner Zeller", .modelName = "gmediarender", .userAgent = {}},
          RendererIdentity{.manufacturer = "Rygel Developers.", .modelName = "Rygel", .userAgent = {}},
          RendererIdentity{.manufacturer = {}, .modelName = {}, .userAgent = "GStreamer souphttpsrc 1.22.0 libsoup/3.2.3"},
          RendererIdentity{.manufacturer = {}, .modelName = {}, .userAgent = {}}})
        EXPECT_EQ(rendererRuleFor(other), nullptr) << other.manufacturer << other.userAgent;
}
