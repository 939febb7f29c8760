/*
 * Runs DefaultEndpointSwitch against the emulated platform and checks which endpoint is the
 * default for each role. The usual order is rememberDefault(), switchToVirtualCard(), then
 * destruction, which puts the remembered device back; hence the inner scopes, with the last checks
 * after them. The remembered ids also go through QSettings, which the tests fill beforehand or
 * read afterwards to stand for a run that ended early.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "capture/DefaultEndpointSwitch.h"
#include "tests/support/EmulatedPlatformFixture.h"
#include "tests/support/StdoutCapture.h"

namespace {

using audio::DataFlow;
using audio::EmulatedPlatform;
using audio::Role;

constexpr Role kAllRoles[] = {Role::Console, Role::Multimedia, Role::Communications};

class DefaultSwitch : public EmulatedPlatformTest {
protected:
    // The platform keeps a default for each role, so a switch that missed one role fails here with
    // that role's number.
    void expectRenderDefault(const std::string &id) {
        for (Role role : kAllRoles)
            EXPECT_EQ(defaultId(DataFlow::Render, role), id) << "role " << static_cast<int>(role);
    }
};

}  // namespace

TEST_F(DefaultSwitch, RemembersSwitchesToTheCardAndRestores) {
    {
        DefaultEndpointSwitch endpointSwitch(platform_);
        StdoutCapture out;
        // Has to come before the switch: afterwards the default is the card itself and no longer
        // the user's device.
        endpointSwitch.rememberDefault();
        EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
        EXPECT_EQ(out.finish(), "Original default device is Speakers (Built-in Audio)\n");
        EXPECT_EQ(endpointSwitch.savedEndpointId(), EmulatedPlatform::kBuiltInSpeakersId);
        expectRenderDefault(EmulatedPlatform::kCardSpeakersId);
        // Capture defaults are not the switch's business.
        EXPECT_EQ(defaultId(DataFlow::Capture, Role::Multimedia), EmulatedPlatform::kMicrophoneId);
    }
    // The end of the scope destroyed the switch, and that alone brought the speakers back.
    expectRenderDefault(EmulatedPlatform::kBuiltInSpeakersId);
}

// A run that did not end left the card the default: the user's own device
// is what comes back, the recorded one while it is there, else the first
// other one; the card is never remembered.
struct LeftOnTheCard {
    const char *recorded;  // the setting; null: none
    const char *restored;
};

class DefaultSwitchLeftOnTheCard : public DefaultSwitch, public testing::WithParamInterface<LeftOnTheCard> {};

TEST_P(DefaultSwitchLeftOnTheCard, TheUsersOwnDeviceComesBack) {
    // Comes after the built-in speakers in the enumeration, so those are still the first other
    // device when the record is of no use.
    platform_->addEndpoint("test.headphones", "Headphones", DataFlow::Render);
    QSettings settings("Halvern", "Veltrane");
    // Removed first, so that the null case finds no key left by an earlier case or test.
    settings.remove(DefaultEndpointSwitch::kOriginalPlaybackKey);
    if (GetParam().recorded)
        settings.setValue(DefaultEndpointSwitch::kOriginalPlaybackKey, GetParam().recorded);
    settings.sync();
    // Playback and capture both start out on the card, as after a run that was killed between its
    // switch and its restore.
    ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kCardSpeakersId), audio::kOk);
    ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kCardLineId), audio::kOk);
    {
        DefaultEndpointSwitch endpointSwitch(platform_);
        StdoutCapture out;
        endpointSwitch.rememberDefault();
        EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
        const std::string printed = out.finish();
        EXPECT_NE(printed.find("The default device is the card, as a run that did not end left it"),
                  std::string::npos) << printed;
        EXPECT_EQ(endpointSwitch.savedEndpointId(), GetParam().restored);
        EXPECT_EQ(endpointSwitch.savedCaptureId(), EmulatedPlatform::kMicrophoneId);
        // Reads what is stored now. With "test.gone" recorded the key still holds "test.gone"
        // although the speakers are what comes back: falling back does not rewrite the record.
        QSettings after("Halvern", "Veltrane");
        EXPECT_EQ(after.value(DefaultEndpointSwitch::kOriginalPlaybackKey).toString().toStdString(),
                  GetParam().recorded ? GetParam().recorded : "")
            << "the card is never recorded";
    }
    expectRenderDefault(GetParam().restored);
    EXPECT_EQ(defaultId(DataFlow::Capture, Role::Multimedia), EmulatedPlatform::kMicrophoneId);
}

// In turn: the recorded device is there, nothing is recorded, the recorded id belongs to no
// endpoint, and the card itself is recorded. The last three fall back to the built-in speakers.
INSTANTIATE_TEST_SUITE_P(
    Switch, DefaultSwitchLeftOnTheCard,
    testing::Values(LeftOnTheCard{"test.headphones", "test.headphones"},
                    LeftOnTheCard{nullptr, EmulatedPlatform::kBuiltInSpeakersId},
                    LeftOnTheCard{"test.gone", EmulatedPlatform::kBuiltInSpeakersId},
                    LeftOnTheCard{EmulatedPlatform::kCardSpeakersId, EmulatedPlatform::kBuiltInSpeakersId}));

// Written before the switch, so that a kill right after it finds them.
TEST_F(DefaultSwitch, TheDefaultsAreRecordedBeforeTheSwitch) {
    // Starts from empty settings, so the ids read below can only come from rememberDefault().
    QSettings("Halvern", "Veltrane").clear();
    DefaultEndpointSwitch endpointSwitch(platform_);
    endpointSwitch.rememberDefault();
    const QSettings settings("Halvern", "Veltrane");
    EXPECT_EQ(settings.value(DefaultEndpointSwitch::kOriginalPlaybackKey).toString().toStdString(),
              EmulatedPlatform::kBuiltInSpeakersId);
    EXPECT_EQ(settings.value(DefaultEndpointSwitch::kOriginalCaptureKey).toString().toStdString(),
              EmulatedPlatform::kMicrophoneId);
    EXPECT_FALSE(endpointSwitch.savedCaptureId()) << "a capture default not on the card is not the switch's";
}

TEST_F(DefaultSwitch, OnlyTheWholeCaseSensitiveNameMatches) {
    // With the card's own endpoint gone, the candidates differ from its name by case, a suffix, a
    // leading space or a missing bracket; a looser match would move the default to one of them.
    platform_->removeEndpoint(EmulatedPlatform::kCardSpeakersId, false);
    for (const char *name : {"speakers (veltrane)", "Speakers (Veltrane) 2", " Speakers (Veltrane)",
                             "Speakers (VELTRANE)", "Speakers (Veltrane"})
        platform_->addEndpoint(std::string("test.") + name, name, DataFlow::Render);
    DefaultEndpointSwitch endpointSwitch(platform_);
    StdoutCapture out;
    // Finding no card still gives kOk, prints nothing and leaves the defaults alone.
    EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
    EXPECT_EQ(out.finish(), "");
    expectRenderDefault(EmulatedPlatform::kBuiltInSpeakersId);
}

TEST_F(DefaultSwitch, OfTwoCardsTheLaterInEnumerationOrderWins) {
    // Bears the card's exact name, so the search has to go on past its first match.
    platform_->addEndpoint("test.second-card", "Speakers (Veltrane)", DataFlow::Render);
    DefaultEndpointSwitch endpointSwitch(platform_);
    EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
    expectRenderDefault("test.second-card");
}

TEST_F(DefaultSwitch, NothingRememberedNothingRestored) {
    {
        // No rememberDefault() here, so there is no saved id and the destructor leaves the card as
        // the default.
        DefaultEndpointSwitch endpointSwitch(platform_);
        EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
        EXPECT_FALSE(endpointSwitch.savedEndpointId());
    }
    expectRenderDefault(EmulatedPlatform::kCardSpeakersId);
}
