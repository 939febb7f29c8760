// The main window's start-up and shutdown roads: their order and what each
// stage does without what an earlier one failed to make.
#include "tests/app/window/EmulatedCardWindowTest.h"

#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

using audio::EmulatedPlatform;

const Renderers kKitchenAndStudio{{"uuid:a-kitchen", "Kitchen"}, {"uuid:b-study", "Study"}};

class StartupRoadTest : public EmulatedCardWindowTest {};

TEST_F(StartupRoadTest, StagesRunInTheirOrder) {
    testing::internal::CaptureStdout();
    start({kKitchenAndStudio, std::nullopt});
    const std::string printed = testing::internal::GetCapturedStdout();

    // Default device, media server, capture (its listing picks the card's
    // line), control point: each line after the one before.
    std::size_t previous = 0;
    for (const char *line : {"Original default device is Speakers (Built-in Audio)\n", "[media server]\n",
                             "Select an output device:\n", "Line (Veltrane)", "[control point]\n"}) {
        const std::size_t at = printed.find(line, previous);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << printed;
        previous = at;
    }
    EXPECT_EQ(defaultPlayback(), EmulatedPlatform::kCardSpeakersId);
    // The controller is made ready only after the first connection.
    EXPECT_EQ(log->entries(), (Calls{"media server", "control point", "own server"} + connection("uuid:b-study") +
                               Calls{"ready"}));
    EXPECT_TRUE(controller->isReady());
    EXPECT_NE(window->findChild<QSystemTrayIcon *>(), nullptr);
    EXPECT_FALSE(window->isVisible()) << "main hides it; nothing shows it";
}

TEST_F(StartupRoadTest, ShutdownDeletesTheControllerBeforeTheOldDefaultComesBack) {
    start({kKitchenAndStudio, std::nullopt});
    controller->whenDeleted = [this] { return " with default " + defaultPlayback(); };
    window.reset();

    EXPECT_EQ(log->entries().back(), std::string("controller deleted with default ") +
                                         EmulatedPlatform::kCardSpeakersId);
    for (audio::Role role : {audio::Role::Console, audio::Role::Multimedia, audio::Role::Communications})
        EXPECT_EQ(defaultPlayback(role), EmulatedPlatform::kBuiltInSpeakersId);
}

TEST_F(StartupRoadTest, WithoutTheCardTheDefaultStaysAndTheRestStarts) {
    card->removeEndpoint(EmulatedPlatform::kCardSpeakersId, false);
    card->removeEndpoint(EmulatedPlatform::kCardLineId, false);
    start({kKitchenAndStudio, std::nullopt});
    EXPECT_EQ(defaultPlayback(), EmulatedPlatform::kBuiltInSpeakersId);
    EXPECT_EQ(log->entries(), (Calls{"media server", "control point", "own server"} + connection("uuid:b-study") +
                               Calls{"ready"}));
    window.reset();
    EXPECT_EQ(defaultPlayback(), EmulatedPlatform::kBuiltInSpeakersId);
}

// Nothing to start at all: no audio platform, no media server, no control
// point. The window still comes up with its placeholder rows, and the
// connect button tells that no connection can be made.
TEST_F(WindowTest, WithNothingToStartTheWindowStillComesUp) {
    window = std::make_unique<QtServerDemo>(MainWindowServices{});
    rows = window->findChild<RenderListManager *>();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->count(), 10);
    EXPECT_EQ(rows->currentIndex(), 9);
    QTest::mouseClick(window->findChild<QPushButton *>("connectBtn"), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton *>("turnOffBtn"), Qt::LeftButton);
    EXPECT_EQ(boxes.takeTexts(),
              QStringList{"Internal error occured while trying to establish a connection to the renderer"});
}

}  // namespace
