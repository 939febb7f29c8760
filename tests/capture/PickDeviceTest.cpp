/*
 * Checks which capture endpoint pickDevice takes and the exact text it prints on the way, using an
 * emulated platform whose endpoints the tests add or remove. pick makes a new recorder each time
 * and captures its output; expectPickedListing covers the common case where the card is present
 * and only the lines after it differ. The last test calls selectCaptureInput directly.
 */
#include <gtest/gtest.h>

#include "capture/InputSelectorWalk.h"
#include "capture/WasapiRecorder.h"
#include "tests/support/EmulatedPlatformFixture.h"
#include "tests/support/StdoutCapture.h"

namespace {

using audio::DataFlow;
using audio::EmulatedPlatform;

// The three default entries take numbers 0 to 2, so the endpoints themselves are listed from 3.
constexpr char kListingHead[] =
    "Select an output device:\n"
    "    0:  Default Console Device\n"
    "    1:  Default Communications Device\n"
    "    2:  Default Multimedia Device\n";

class PickDevice : public EmulatedPlatformTest {
protected:
    // What pickDevice printed, and its result in picked.
    std::string pick(bool &picked) {
        WASAPI_Recorder recorder(nullptr, [] { return nullptr; }, platform_);
        StdoutCapture out;
        picked = recorder.pickDevice();
        return out.finish();
    }

    // pickDevice took an endpoint and listed `after` right after the card's line.
    void expectPickedListing(const std::string &after) {
        bool picked = false;
        const std::string out = pick(picked);
        EXPECT_TRUE(picked);
        // The card is the second capture endpoint, hence number 4; text before its line is not
        // compared.
        EXPECT_NE(out.find("    4:  Line (Veltrane) (emulated.capture.veltrane)\n" + after),
                  std::string::npos)
            << out;
    }
};

}  // namespace

TEST_F(PickDevice, ListsTheCaptureEndpointsFromThreeAndTakesTheCard) {
    bool picked = false;
    EXPECT_EQ(pick(picked), std::string(kListingHead) +
                                "    3:  Microphone (Built-in Audio) (emulated.capture.builtin)\n"
                                "**************WE GOT IT************** \n"
                                "    4:  Line (Veltrane) (emulated.capture.veltrane)\n");
    EXPECT_TRUE(picked);
}

TEST_F(PickDevice, WithoutTheCardTheMessagesEndItAndNothingIsPicked) {
    platform_->removeEndpoint(EmulatedPlatform::kCardLineId, false);
    platform_->addEndpoint("test.lower", "Line (veltrane)", DataFlow::Capture);
    // Starts as true, so that the false expected below can only come from pickDevice.
    bool picked = true;
    // The lower-case name is listed but gets no announcement. No index is chosen, which shows as
    // device -1 and the invalid-argument code 80070057.
    EXPECT_EQ(pick(picked), std::string(kListingHead) +
                                "    3:  Microphone (Built-in Audio) (emulated.capture.builtin)\n"
                                "    4:  Line (veltrane) (test.lower)\n"
                                "Unable to get endpoint for endpoint Halvern virual sound card \n"
                                "Unable to retrieve device -1: 80070057\n"
                                "Virtual sound card not found");
    EXPECT_FALSE(picked);
}

TEST_F(PickDevice, EveryOccurrenceIsAnnouncedAndTheLastCarrierIsTaken) {
    // The name holds the searched word twice, and the announcement is printed per occurrence, not
    // per endpoint.
    platform_->addEndpoint("test.twice", "Veltrane and Veltrane", DataFlow::Capture);
    expectPickedListing("**************WE GOT IT************** \n"
                        "**************WE GOT IT************** \n"
                        "    5:  Veltrane and Veltrane (test.twice)\n");
}

TEST_F(PickDevice, ANameOver127CharactersIsListedAsNullAndCannotBeChosen) {
    // "Veltrane " + padding + " (test.long)": 128 characters in all.
    const std::string longName = "Veltrane " + std::string(128 - 9 - 12, 'x');
    platform_->addEndpoint("test.long", longName, DataFlow::Capture);
    // 127 characters still fit.
    const std::string fitting = "Veltrane " + std::string(127 - 9 - 11, 'y');
    platform_->addEndpoint("test.fit", fitting, DataFlow::Capture);
    // The message counts endpoints from 0, so device 2 is the one listed as 5. Its text could not
    // be formatted, so it is not announced although its name holds the word; the 127-character one
    // after it is.
    expectPickedListing("Unable to format friendly name for device 2 : 8007007a\n"
                        "Unable to get device with NULL name \n"
                        "    5:  \n"
                        "**************WE GOT IT************** \n"
                        "    6:  " + fitting + " (test.fit)\n");
}

TEST_F(PickDevice, WithoutAPlatformTheEnumeratorFails) {
    WASAPI_Recorder recorder(nullptr, [] { return nullptr; }, nullptr);
    StdoutCapture out;
    EXPECT_FALSE(recorder.pickDevice());
    // Without an enumerator not even the heading of the list is printed.
    EXPECT_EQ(out.finish(), "Unable to instantiate device enumerator: 80040111\n");
}

TEST_F(PickDevice, TheInputSelectorWalkEndsOnTheCardsSoftwareConnector) {
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    ASSERT_EQ(platform_->createDeviceEnumerator(enumerator), audio::kOk);
    std::shared_ptr<audio::Endpoint> line;
    // A failed lookup must end the test here: it could leave line null, and a null endpoint is the
    // separate case below, answered with kPointer.
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(DataFlow::Capture, audio::Role::Console, line),
              audio::kOk);
    EXPECT_EQ(selectCaptureInput(line.get()), audio::kOk);
    EXPECT_EQ(selectCaptureInput(nullptr), audio::kPointer);
}
