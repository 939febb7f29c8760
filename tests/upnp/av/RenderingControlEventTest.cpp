// RenderingControl's LastChange as renderers event it: what reaches the
// controller of instance 0's master volume and mute, and what is ignored.
#include <gtest/gtest.h>

#include <string>

#include "upnp/av/RenderingControlEvent.h"

namespace {

using upnp::RenderingControlChange;

// Starts with a blank because it is put straight after "<Event".
constexpr const char *kNamespace = R"( xmlns="urn:schemas-upnp-org:metadata-1-0/RCS/")";

// The instances are inserted unescaped, so a case can pass several of them, or broken markup.
std::string event(const std::string &instances) {
    return std::string("<Event") + kNamespace + ">" + instances + "</Event>";
}

TEST(RenderingControlLastChange, TellsInstanceZerosMasterVolumeAndMute) {
    struct Case {
        const char *name;
        std::string lastChange;
        // An empty optional means that the event said nothing usable about that value, which
        // differs from a volume of 0 or a mute of false.
        RenderingControlChange expected;
    };
    // In "other channels ignored" the LF volume of 3 comes first, yet 55 is expected: the channel
    // decides, not the position. The RF mute leaves mute empty. In "unclosed" the root's start tag
    // takes 54 characters, so cutting at 60 leaves "<Insta" and the text ends inside a tag.
    const Case cases[] = {
        {"volume and mute", event(R"(<InstanceID val="0"><Volume channel="Master" val="40"/><Mute channel="Master" val="1"/></InstanceID>)"),
         {40, true}},
        {"volume only (gmediarender after SetVolume)",
         event(R"(<InstanceID val="0"><Volume val="100" channel="Master"/><VolumeDB channel="Master" val="0"/></InstanceID>)"),
         {100, std::nullopt}},
        {"mute spelt as words, blanks around", event(R"(<InstanceID val=" 0 "><Mute channel="Master" val=" false "/></InstanceID>)"),
         {std::nullopt, false}},
        {"no channel is the master one", event(R"(<InstanceID val="0"><Volume val="7"/></InstanceID>)"), {7, std::nullopt}},
        {"other channels ignored",
         event(R"(<InstanceID val="0"><Volume channel="LF" val="3"/><Volume channel="Master" val="55"/><Mute channel="RF" val="1"/></InstanceID>)"),
         {55, std::nullopt}},
        {"other instances ignored",
         event(R"(<InstanceID val="1"><Volume channel="Master" val="9"/></InstanceID><InstanceID val="0"><Mute channel="Master" val="0"/></InstanceID>)"),
         {std::nullopt, false}},
        {"only other instances", event(R"(<InstanceID val="2"><Volume channel="Master" val="9"/></InstanceID>)"), {}},
        {"prefixed elements",
         R"(<rcs:Event xmlns:rcs="urn:schemas-upnp-org:metadata-1-0/RCS/"><rcs:InstanceID val="0"><rcs:Volume channel="Master" val="12"/></rcs:InstanceID></rcs:Event>)",
         {12, std::nullopt}},
        // Values not of their type give nothing; what else the event says still counts.
        {"volume not a ui2",
         event(R"(<InstanceID val="0"><Volume channel="Master" val="-1"/><Mute channel="Master" val="1"/></InstanceID>)"),
         {std::nullopt, true}},
        {"volume too large", event(R"(<InstanceID val="0"><Volume channel="Master" val="65536"/></InstanceID>)"), {}},
        {"volume with a unit", event(R"(<InstanceID val="0"><Volume channel="Master" val="40%"/></InstanceID>)"), {}},
        {"mute neither true nor false", event(R"(<InstanceID val="0"><Mute channel="Master" val="2"/></InstanceID>)"), {}},
        {"no val attribute", event(R"(<InstanceID val="0"><Volume channel="Master">40</Volume></InstanceID>)"), {}},
        {"empty", "", {}},
        {"not XML", "Volume=40", {}},
        {"unclosed", event(R"(<InstanceID val="0"><Volume channel="Master" val="40"/>)").substr(0, 60), {}},
        {"another root", R"(<Other><InstanceID val="0"><Volume channel="Master" val="40"/></InstanceID></Other>)", {}},
        // An entity of a DTD is never expanded: the value stays no number.
        {"entity from a DTD",
         R"(<!DOCTYPE Event [<!ENTITY v "33">]><Event><InstanceID val="0"><Volume channel="Master" val="&v;"/></InstanceID></Event>)",
         {}},
        {"external entity",
         R"(<!DOCTYPE Event [<!ENTITY v SYSTEM "file:///etc/hostname">]><Event><InstanceID val="0"><Volume channel="Master" val="&v;"/></InstanceID></Event>)",
         {}},
    };
    for (const Case &c : cases) {
        const RenderingControlChange change = upnp::parseRenderingControlLastChange(c.lastChange);
        // The two values are checked separately because one can be unusable while the other still
        // counts, as with a volume of -1 beside a mute of 1.
        EXPECT_EQ(change.volume, c.expected.volume) << c.name;
        EXPECT_EQ(change.mute, c.expected.mute) << c.name;
    }
}

TEST(RenderingControlLastChange, TextLongerThanAnyEventIsNotRead) {
    const std::string volume = R"(<InstanceID val="0"><Volume channel="Master" val="40"/></InstanceID>)";
    // The control: the same event without padding is read, so the empty result below can only come
    // from the added length.
    EXPECT_EQ(upnp::parseRenderingControlLastChange(event(volume)).volume, 40);
    // Blanks between elements keep the XML well-formed. At 71680 characters they alone take the
    // text past the limit.
    const std::string padding(70 * 1024, ' ');
    EXPECT_TRUE(upnp::parseRenderingControlLastChange(event(padding + volume)).empty());
}

// A ui2 is an unsigned 16-bit number, hence the end at 65535. Blanks around the number are
// dropped, but one inside it, a sign (even "+"), a fraction or a hex prefix makes the whole text
// invalid; no leading part such as the 1 of "1.5" is taken.
TEST(UpnpUi2, TakesDecimalsUpTo65535Only) {
    EXPECT_EQ(upnp::parseUpnpUi2("0"), 0);
    EXPECT_EQ(upnp::parseUpnpUi2(" 65535 "), 65535);
    for (const char *bad : {"", " ", "65536", "-1", "+1", "1.5", "0x10", "1 2"})
        EXPECT_EQ(upnp::parseUpnpUi2(bad), std::nullopt) << bad;
}

// The text is matched as a word, ignoring case and outer blanks, and not as a number: "1" is true,
// but "01" is neither true nor false.
TEST(UpnpBoolean, TakesTheSpecifiedSpellingsOnly) {
    for (const char *yes : {"1", "true", "TRUE", "yes", "Yes", " 1 "})
        EXPECT_EQ(upnp::parseUpnpBoolean(yes), true) << yes;
    // An empty optional doesn't equal false, so a spelling that was refused would fail here
    // instead of passing for a "no".
    for (const char *no : {"0", "false", "False", "no", "NO"})
        EXPECT_EQ(upnp::parseUpnpBoolean(no), false) << no;
    for (const char *neither : {"", "2", "on", "01", "t"})
        EXPECT_EQ(upnp::parseUpnpBoolean(neither), std::nullopt) << neither;
}

}  // namespace
