// The renderer choice and connection flow of the main window against the
// controller double: at start, on registry changes, on the two buttons.
#include "tests/app/window/WindowFixture.h"
#include "tests/support/Eventually.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cctype>
#include <ostream>

namespace {

const Renderers kKitchenAndStudio{{"uuid:a-kitchen", "Kitchen"}, {"uuid:b-study", "Study"}};
std::string testName(std::string name) {
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

const Calls kStartedUp{"media server", "control point", "own server"};

struct StartCase {
    const char *name;
    StartConditions conditions;
    Calls calls;                // everything the controller was asked, in order
    std::vector<int> ticked;    // rows ticked afterwards
    int currentIndex;
    QString settingAfterwards;  // "<absent>" when never written
};

std::ostream &operator<<(std::ostream &out, const StartCase &c) { return out << c.name; }

class StartConnectionTest : public WindowTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartConnectionTest, ConnectsAsTheSettingAndTheRegistrySay) {
    const StartCase &c = GetParam();
    start(c.conditions);
    EXPECT_EQ(log->entries(), c.calls);
    EXPECT_EQ(tickedRows(), c.ticked);
    EXPECT_EQ(rows->currentIndex(), c.currentIndex);
    EXPECT_EQ(lastRendererSetting(), c.settingAfterwards);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, StartConnectionTest,
    testing::Values(
        // The rows follow the UUIDs; without a remembered renderer the last
        // row is current and connected once, and nothing is ticked.
        StartCase{"no setting", {kKitchenAndStudio, std::nullopt},
                  kStartedUp + connection("uuid:b-study") + Calls{"ready"}, {}, 1, "Study"},
        // A stand-in for the remembered renderer is not written down.
        StartCase{"setting names nobody present", {kKitchenAndStudio, "Cellar"},
                  kStartedUp + connection("uuid:b-study") + Calls{"ready"}, {}, 1, "Cellar"},
        // The remembered renderer is ticked and connected by the rebuild,
        // then once more by the start-up itself.
        StartCase{"setting names a present renderer", {kKitchenAndStudio, "Kitchen"},
                  kStartedUp + connection("uuid:a-kitchen") + connection("uuid:a-kitchen") + Calls{"ready"},
                  {0},
                  0,
                  "Kitchen"},
        StartCase{"names match case-sensitively only", {kKitchenAndStudio, "kitchen"},
                  kStartedUp + connection("uuid:b-study") + Calls{"ready"}, {}, 1, "kitchen"},
        // Of two renderers with the remembered name, the greater UUID wins.
        StartCase{"two renderers with the setting's name",
                  {{{"uuid:a-one", "Twin"}, {"uuid:b-other", "Study"}, {"uuid:c-two", "Twin"}}, "Twin"},
                  kStartedUp + connection("uuid:c-two") + connection("uuid:c-two") + Calls{"ready"},
                  {2},
                  2,
                  "Twin"},
        StartCase{"no renderer answered", {{}, "Kitchen"}, kStartedUp + Calls{"ready"}, {}, -1, "Kitchen"},
        // No own server, no list, no connection; the controller is still
        // made ready and the ten placeholder rows stay, the last one ticked.
        StartCase{"control point host cannot start", {kKitchenAndStudio, std::nullopt, upnp::kFailure},
                  {"media server", "control point", "ready"}, {9}, 9, "<absent>"}),
    [](const testing::TestParamInfo<StartCase> &info) { return testName(info.param.name); });

class ConnectionFlowTest : public WindowTest {
protected:
    void startWithKitchenAndStudio() {
        start({kKitchenAndStudio, std::nullopt});
        (void)log->takeNew();
    }
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
};

TEST_F(ConnectionFlowTest, ARegistryChangeLeavesTheConnectedRendererAloneAndReconnectsItWhenItComesBack) {
    startWithKitchenAndStudio();

    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}, {"uuid:b-study", "Study"}, {"uuid:c-hall", "Hall"}});
    EXPECT_EQ(log->takeNew(), Calls{}) << "the playing renderer gets no action";
    EXPECT_EQ(tickedRows(), std::vector<int>{1});
    EXPECT_EQ(rows->count(), 3);

    // Study leaves (it restarts, say): nothing else is connected meanwhile.
    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}, {"uuid:c-hall", "Hall"}});
    EXPECT_EQ(log->takeNew(), Calls{});
    EXPECT_EQ(tickedRows(), std::vector<int>{});
    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}, {"uuid:c-hall", "Hall"}, {"uuid:d-den", "Den"}});
    EXPECT_EQ(log->takeNew(), Calls{});

    // It comes back: the user's choice is connected again.
    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}, {"uuid:b-study", "Study"}, {"uuid:c-hall", "Hall"}});
    EXPECT_EQ(log->takeNew(), connection("uuid:b-study"));
    EXPECT_EQ(tickedRows(), std::vector<int>{1});
    EXPECT_EQ(lastRendererSetting(), "Study");
}

TEST_F(ConnectionFlowTest, TheRememberedRendererAnsweringLateReplacesItsStandIn) {
    start({kKitchenAndStudio, "Hall"});
    (void)log->takeNew();
    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}, {"uuid:b-study", "Study"}, {"uuid:c-hall", "Hall"}});
    EXPECT_EQ(log->takeNew(), connection("uuid:c-hall"));
    EXPECT_EQ(tickedRows(), std::vector<int>{2});
    EXPECT_EQ(lastRendererSetting(), "Hall");
}

TEST_F(ConnectionFlowTest, ARendererAnsweringAfterTheStartIsConnectedAsTheStartWouldHave) {
    start({{}, std::nullopt});
    (void)log->takeNew();
    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}});
    EXPECT_EQ(log->takeNew(), connection("uuid:a-kitchen"));
    EXPECT_EQ(lastRendererSetting(), "Kitchen");
    registryChangesTo(kKitchenAndStudio);
    EXPECT_EQ(log->takeNew(), Calls{});
}

TEST_F(ConnectionFlowTest, TurnOffStopsEachTimeAndSticksUntilConnect) {
    startWithKitchenAndStudio();
    click(window->findChild<QPushButton *>("turnOffBtn"));
    click(window->findChild<QPushButton *>("turnOffBtn"));
    EXPECT_EQ(log->takeNew(), (Calls{"stop", "stop"}));
    EXPECT_EQ(lastRendererSetting(), "Study");

    // Neither the stream's restarts nor the registry start it again.
    controller->playNewStream({});
    controller->pauseStream({});
    controller->resumeStream();
    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}, {"uuid:c-hall", "Hall"}});
    registryChangesTo(kKitchenAndStudio);
    EXPECT_FALSE(controller->rendererPlays());

    // The connection waits for what was asked before it.
    click(window->findChild<QPushButton *>("connectBtn"));
    EXPECT_EQ(log->takeNew(), connection("uuid:b-study"));
    EXPECT_TRUE(controller->rendererPlays());
}

// Whoever started the renderer, a new format stops it first; a gap stops it
// and the audio's return starts it again.
TEST_F(ConnectionFlowTest, TheStreamsRestartsStopAPlayingRendererFirst) {
    startWithKitchenAndStudio();
    controller->playNewStream({});
    controller->pauseStream({});
    // Audio back before the gap's Stop went out would leave the renderer playing.
    ASSERT_TRUE(testsupport::eventually([&] { return !controller->rendererPlays(); }, std::chrono::seconds(5)));
    controller->pauseStream({});
    controller->resumeStream();
    controller->resumeStream();
    controller->playNewStream({});
    window->turnOffBtnClicked();  // waits for the stream's requests before it
    EXPECT_EQ(log->takeNew(),
              (Calls{"stop", "load", "play", "stop", "load", "play", "stop", "load", "play", "stop"}));
}

TEST_F(ConnectionFlowTest, ConnectWithAnEmptyListDoesNothing) {
    start({{}, std::nullopt});
    (void)log->takeNew();
    click(window->findChild<QPushButton *>("connectBtn"));
    EXPECT_EQ(log->takeNew(), Calls{});
    EXPECT_EQ(boxes.takeTexts(), QStringList());
}

TEST_F(ConnectionFlowTest, ARendererGoneUnannouncedGivesTheInternalErrorBox) {
    startWithKitchenAndStudio();
    controller->setRenderers({{"uuid:a-kitchen", "Kitchen"}});
    click(window->findChild<QPushButton *>("connectBtn"));
    EXPECT_EQ(log->takeNew(), (Calls{"stop", "select uuid:b-study"}));
    EXPECT_EQ(boxes.takeTexts(),
              QStringList{"Internal error occured while trying to establish a connection to the renderer"});
    EXPECT_EQ(lastRendererSetting(), "Study") << "a failed connection leaves the setting alone";
}

TEST_F(ConnectionFlowTest, ConnectOnAPlaceholderRowGivesTheInternalErrorBox) {
    start({kKitchenAndStudio, std::nullopt, upnp::kFailure});
    (void)log->takeNew();
    click(window->findChild<QPushButton *>("connectBtn"));
    EXPECT_EQ(log->takeNew(), (Calls{"stop", "select "}));
    EXPECT_EQ(boxes.takeTexts(),
              QStringList{"Internal error occured while trying to establish a connection to the renderer"});
    EXPECT_EQ(lastRendererSetting(), "<absent>");
}

// The window is hidden while the program runs: the box must not be taken
// for its last window, whose closing ends the program.
TEST_F(ConnectionFlowTest, ClosingABoxWhileTheWindowIsHiddenKeepsTheProgramRunning) {
    start({kKitchenAndStudio, std::nullopt, upnp::kFailure});
    window->hide();
    constexpr int kStillRunning = 7;
    QTimer::singleShot(0, window.get(), [this] { window->connectBtnClicked(); });
    QTimer::singleShot(500, window.get(), [] { QCoreApplication::exit(kStillRunning); });
    EXPECT_EQ(QCoreApplication::exec(), kStillRunning);
    EXPECT_EQ(boxes.takeTexts(),
              QStringList{"Internal error occured while trying to establish a connection to the renderer"});
}

struct SonosCase {
    const char *name;
    Renderers renderers;
    int chosen;
    QStringList boxTexts;
};

std::ostream &operator<<(std::ostream &out, const SonosCase &c) { return out << c.name; }

class SelectSonosTest : public WindowTest, public testing::WithParamInterface<SonosCase> {};

TEST_P(SelectSonosTest, TicksTheLastSonosRowWithoutConnecting) {
    const SonosCase &c = GetParam();
    start({c.renderers, std::nullopt});
    (void)log->takeNew();
    EXPECT_EQ(window->selectSonosRender(), c.chosen);
    EXPECT_EQ(rows->currentIndex(), c.chosen);
    EXPECT_EQ(boxes.takeTexts(), c.boxTexts);
    EXPECT_EQ(log->takeNew(), Calls{}) << "choosing is not connecting";
}

const QStringList kNoSonos{"No Sonos renderer found,trying the first one"};

INSTANTIATE_TEST_SUITE_P(
    MainWindow, SelectSonosTest,
    testing::Values(SonosCase{"last of several", {{"uuid:a", "Sonos Kitchen"}, {"uuid:b", "My Sonos Play:1"},
                                                 {"uuid:c", "Study"}}, 1, {}},
                    SonosCase{"lower case is not Sonos", {{"uuid:a", "Study"}, {"uuid:b", "sonos one"}}, 0,
                              kNoSonos},
                    SonosCase{"empty list", {}, 0, kNoSonos}),
    [](const testing::TestParamInfo<SonosCase> &info) { return testName(info.param.name); });

}  // namespace
