/*
 * Checks an object that moves the render default to the virtual card and puts the old default back
 * when it is destroyed. Tests of the restore therefore keep the switch in an inner scope and look
 * at the emulated platform's defaults after it closes. Restoring depends on rememberDefault having
 * been called first; switchToVirtualCard works without it, but then the card stays the default.
 */
#include <gtest/gtest.h>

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
    // Each role has its own default, so a switch that missed one of the three would show here.
    void expectRenderDefault(const std::string &id) {
        for (Role role : kAllRoles)
            EXPECT_EQ(defaultId(DataFlow::Render, role), id) << "role " << static_cast<int>(role);
    }
};

}  // namespace

TEST_F(DefaultSwitch, RemembersSwitchesToTheCardAndRestores) {
    {
        DefaultEndpointSwitch endpointSwitch(platform_);
        // The capture has to begin before rememberDefault, which prints the name of the device it
        // found.
        StdoutCapture out;
        endpointSwitch.rememberDefault();
        EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
        EXPECT_EQ(out.finish(), "Original default device is Speakers (Built-in Audio)\n");
        EXPECT_EQ(endpointSwitch.savedEndpointId(), EmulatedPlatform::kBuiltInSpeakersId);
        expectRenderDefault(EmulatedPlatform::kCardSpeakersId);
        // Capture defaults are not the switch's business.
        EXPECT_EQ(defaultId(DataFlow::Capture, Role::Multimedia), EmulatedPlatform::kMicrophoneId);
    }
    // The switch has just gone out of scope, so this is the work of its destructor.
    expectRenderDefault(EmulatedPlatform::kBuiltInSpeakersId);
}

TEST_F(DefaultSwitch, TheCardAlreadyDefaultIsRememberedAndMadeDefaultAgain) {
    ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kCardSpeakersId), audio::kOk);
    {
        DefaultEndpointSwitch endpointSwitch(platform_);
        endpointSwitch.rememberDefault();
        EXPECT_EQ(endpointSwitch.savedEndpointId(), EmulatedPlatform::kCardSpeakersId);
        // Moving the default away by hand makes the restore visible; otherwise the card would
        // still be the default even if the destructor did nothing.
        ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kBuiltInSpeakersId), audio::kOk);
    }
    expectRenderDefault(EmulatedPlatform::kCardSpeakersId);
}

TEST_F(DefaultSwitch, OnlyTheWholeCaseSensitiveNameMatches) {
    platform_->removeEndpoint(EmulatedPlatform::kCardSpeakersId, false);
    // Near misses, one rule each: lower case, text after the name, a space before it, upper case,
    // and a missing last bracket.
    for (const char *name : {"speakers (veltrane)", "Speakers (Veltrane) 2", " Speakers (Veltrane)",
                             "Speakers (VELTRANE)", "Speakers (Veltrane"})
        platform_->addEndpoint(std::string("test.") + name, name, DataFlow::Render);
    DefaultEndpointSwitch endpointSwitch(platform_);
    StdoutCapture out;
    // Finding no card still returns kOk, so the result alone does not tell whether a switch took
    // place.
    EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
    EXPECT_EQ(out.finish(), "");
    expectRenderDefault(EmulatedPlatform::kBuiltInSpeakersId);
}

TEST_F(DefaultSwitch, OfTwoCardsTheLaterInEnumerationOrderWins) {
    // The same name as the built-in emulated card, added later and so enumerated after it.
    platform_->addEndpoint("test.second-card", "Speakers (Veltrane)", DataFlow::Render);
    DefaultEndpointSwitch endpointSwitch(platform_);
    EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
    expectRenderDefault("test.second-card");
}

TEST_F(DefaultSwitch, NothingRememberedNothingRestored) {
    {
        DefaultEndpointSwitch endpointSwitch(platform_);
        EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
        EXPECT_FALSE(endpointSwitch.savedEndpointId());
    }
    expectRenderDefault(EmulatedPlatform::kCardSpeakersId);
}
