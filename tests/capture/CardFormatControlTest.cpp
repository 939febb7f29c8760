/*
 * Checks how a format choice travels through CardFormatControl to the platform behind it. One test
 * runs on the emulated card, which cannot convert, and compares the printed notice. The other uses
 * a small platform that only stores the callback it is given, so that the test can call it with
 * formats of its own and look at the translated answers.
 */
#include <gtest/gtest.h>

#include "capture/CardFormatControl.h"
#include "tests/support/EmulatedPlatformFixture.h"
#include "tests/support/StdoutCapture.h"

namespace {

// A backend that converts: what the control hands it, in the platform's terms.
class ConvertingPlatform : public audio::Platform {
public:
    std::string backendName() const override { return "converting"; }
    audio::Result createDeviceEnumerator(std::shared_ptr<audio::DeviceEnumerator> &) override { return audio::kFail; }
    audio::Result createPolicyConfig(std::shared_ptr<audio::PolicyConfig> &) override { return audio::kFail; }
    // Keeps the callback instead of applying it; an empty one replaces the last, which is how a
    // withdrawn choice shows.
    audio::Result setCardFormatChoice(audio::CardFormatChoice choose) override {
        choice = std::move(choose);
        return audio::kOk;
    }
    audio::CardFormatChoice choice;
};

// Caps rate and bits separately and leaves the channels alone: 96000/24/2 becomes 48000/16/2,
// while 44100/16/1 is under both caps and comes back unchanged.
const SourceFormatControl::Choice kUpTo48k16 = [](const PcmFormat &played) {
    return PcmFormat{std::min(played.rate, 48000u), std::min(played.bits, 16u), played.channels};
};

using CardFormatControlOnTheEmulatedCard = EmulatedPlatformTest;

TEST_F(CardFormatControlOnTheEmulatedCard, SaysOnceItCannotWhenARendererWouldHaveAFormatConverted) {
    CardFormatControl control(platform_);
    StdoutCapture output;
    control.deliverAsChosen([](const PcmFormat &played) { return played; });  // takes all: nothing to say
    control.deliverAsChosen(nullptr);
    control.deliverAsChosen(kUpTo48k16);
    // The repeated choice must add no line: the expected text holds the notice once.
    control.deliverAsChosen(kUpTo48k16);
    EXPECT_EQ(output.finish(),
              "The emulated card cannot convert to the format the renderer takes: it plays as it is\n");
}

TEST(CardFormatControl, HandsTheChoiceToTheBackendAndNothingOnceThePlatformIsGone) {
    auto platform = std::make_shared<ConvertingPlatform>();
    CardFormatControl control(platform);
    StdoutCapture output;
    control.deliverAsChosen(kUpTo48k16);
    // An assertion that ends the test, since the next lines call the choice.
    ASSERT_TRUE(platform->choice);
    EXPECT_EQ(platform->choice({96000, 24, 2}), (audio::CardFormat{48000, 16, 2}));
    EXPECT_EQ(platform->choice({44100, 16, 1}), (audio::CardFormat{44100, 16, 1}));
    control.deliverAsChosen(nullptr);  // as played again
    EXPECT_FALSE(platform->choice);
    EXPECT_EQ(output.finish(), "");

    platform.reset();
    control.deliverAsChosen(kUpTo48k16);  // the weak link: nothing to reach, no crash
}

}  // namespace
