/*
 * Checks how a renderer's format limits come about and when the card is told of them. The first
 * two tests store values with QSettings and read them back through limitsWithSettings, laid over
 * given limits. The last one drives RendererFormatSteering with changing identities, sinks and
 * settings, and calls the choices that a recording card was handed. All of them share the stored
 * Renderers group, so each test sets it at its start and clears it at its end.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include "controller/RendererFormatSteering.h"
#include "controller/RendererSettings.h"
#include "tests/support/StdoutCapture.h"

namespace {

using upnp::PreferredResource;
using upnp::RendererLimits;

constexpr const char *kUuid = "5d1e0000-7e57-4000-8000-0000000000aa";
// Stands for the limits a renderer rule gives, on which the user's values are laid in the first
// test.
const RendererLimits kSonos{.maxRate = 48000, .maxBits = 16, .resource = PreferredResource::Wav};

// Removes the whole Renderers group, for every uuid, before it writes, so an empty list is the way
// to clear it.
void setRendererSettings(const char *uuid, std::initializer_list<std::pair<const char *, QVariant>> values) {
    QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"));
    settings.remove(QStringLiteral("Renderers"));
    for (const auto &[key, value] : values)
        settings.setValue(QStringLiteral("Renderers/") + QLatin1String(uuid) + QLatin1Char('/') + QLatin1String(key),
                          value);
}

// Records the choices it is handed.
class RecordingCard : public SourceFormatControl {
public:
    // Keeps each choice without calling it; the test calls it later with a format of its own.
    void deliverAsChosen(Choice choose) override { choices.push_back(std::move(choose)); }
    std::vector<Choice> choices;
};

// Each key is judged alone: a bad value prints one line and keeps the given limit, while a good
// one beside it still counts. So "FLAC" with MaxRate 32000 gives 32000 Hz and stays at WAV.
TEST(RendererSettings, TheUsersValuesOverTheRowsAndBadOnesNamed) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, QVariant>> values;
        RendererLimits expected;
        std::string printed;
    };
    const Case cases[] = {
        {"none: the row's", {}, kSonos, ""},
        {"all three",
         {{"MaxRate", 96000}, {"MaxBits", 24}, {"Resource", "l16"}},
         {.maxRate = 96000, .maxBits = 24, .resource = PreferredResource::L16},
         ""},
        {"a rate as text with blanks", {{"MaxRate", " 44100 "}}, {.maxRate = 44100, .maxBits = 16, .resource = PreferredResource::Wav}, ""},
        {"not a number",
         {{"MaxRate", "fast"}},
         kSonos,
         std::string("Renderer setting Renderers/") + kUuid +
             "/MaxRate: \"fast\" is not a sample rate from 8000 to 768000 Hz; keeping 48000 Hz\n"},
        {"out of range", {{"MaxRate", 1000000}}, kSonos,
         std::string("Renderer setting Renderers/") + kUuid +
             "/MaxRate: \"1000000\" is not a sample rate from 8000 to 768000 Hz; keeping 48000 Hz\n"},
        {"a size no block carries", {{"MaxBits", 20}}, kSonos,
         std::string("Renderer setting Renderers/") + kUuid +
             "/MaxBits: \"20\" is not a sample size of 8, 16 or 24 bits; keeping 16 bits\n"},
        {"an unknown resource beside a good rate",
         {{"Resource", "FLAC"}, {"MaxRate", 32000}},
         {.maxRate = 32000, .maxBits = 16, .resource = PreferredResource::Wav},
         std::string("Renderer setting Renderers/") + kUuid + "/Resource: \"FLAC\" is not WAV or L16; keeping WAV\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setRendererSettings(kUuid, {});
        {
            // The block ends the life of this QSettings before the limits are read.
            QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"));
            for (const auto &[key, value] : c.values)
                settings.setValue(QStringLiteral("Renderers/") + QLatin1String(kUuid) + QLatin1Char('/') +
                                      QLatin1String(key),
                                  value);
        }
        StdoutCapture output;
        EXPECT_EQ(limitsWithSettings(kUuid, kSonos), c.expected);
        EXPECT_EQ(output.finish(), c.printed);
    }
    setRendererSettings(kUuid, {});
}

// Only "a" has a stored value, 8000, so a uuid that slipped through to its group would show that
// rate instead of the defaults.
TEST(RendererSettings, AUuidThatWouldLeaveItsGroupHasNone) {
    setRendererSettings("a", {{"MaxRate", 8000}});
    for (const char *uuid : {"a/../a", "", "a b", "../a"})
        EXPECT_EQ(limitsWithSettings(uuid, {}), RendererLimits{}) << uuid;
    // Shows that the value was there to be found, without which the checks above would prove
    // nothing.
    EXPECT_EQ(limitsWithSettings("a", {}).maxRate, 8000u);
    setRendererSettings("a", {});
}

// The renderer's name stays "Kitchen" while its identity, sink and settings change, so a new
// choice comes from what it takes and not from its name.
TEST(RendererFormatSteering, ANewChoiceOnlyWhenWhatTheRendererTakesChanged) {
    setRendererSettings(kUuid, {});
    RendererFormatSteering steering;
    RecordingCard card;
    const upnp::RendererIdentity plain{.manufacturer = "Ivo Clarysse", .modelName = "gmediarender", .userAgent = {}};
    const upnp::RendererIdentity sonos{.manufacturer = "Sonos, Inc.", .modelName = "Sonos One", .userAgent = {}};
    const std::string wav = "http-get:*:audio/x-wav:*";
    const PcmFormat hiRes{96000, 24, 2};

    // This call must not count as already followed: the same identity and sink below still have to
    // give the card its first choice.
    steering.follow(kUuid, "Before", plain, wav);  // no card yet: nothing
    steering.setControl(&card);
    StdoutCapture output;
    steering.follow(kUuid, "Kitchen", plain, wav);
    steering.follow(kUuid, "Kitchen", plain, wav);
    // Two equal calls, one choice.
    ASSERT_EQ(card.choices.size(), 1u);
    // With no rule and no limits the format comes back unchanged.
    EXPECT_EQ(card.choices[0](hiRes), hiRes);

    // An empty sink means that its protocol infos are not known yet, and the rule for the identity
    // limits the format alone.
    steering.follow(kUuid, "Kitchen", sonos, "");
    ASSERT_EQ(card.choices.size(), 2u);
    // 96000 Hz is cut to 48000 and 24 bits to 16; the two channels stay.
    EXPECT_EQ(card.choices[1](hiRes), (PcmFormat{48000, 16, 2}));

    // Nothing tells the steering of this change; it shows at the next follow, though identity and
    // sink are the same.
    setRendererSettings(kUuid, {{"MaxBits", 24}});
    steering.follow(kUuid, "Kitchen", sonos, "");
    ASSERT_EQ(card.choices.size(), 3u);
    // The user's 24 bits replace the rule's 16, while its 48000 Hz still holds.
    EXPECT_EQ(card.choices[2](hiRes), (PcmFormat{48000, 24, 2}));
    // Three lines for four calls since the capture began: the repeated one prints nothing.
    EXPECT_EQ(output.finish(),
              "The card follows Kitchen: by its sink protocol infos, no renderer rule; no rate limit, no sample "
              "size limit, any resource\n"
              "The card follows Kitchen: sink protocol infos not known yet, renderer rule Sonos; 48000 Hz, 16 bits, "
              "WAV\n"
              "The card follows Kitchen: sink protocol infos not known yet, renderer rule Sonos; 48000 Hz, 24 bits, "
              "WAV\n");
    setRendererSettings(kUuid, {});
}

}  // namespace
