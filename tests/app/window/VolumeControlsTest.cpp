// The window's volume slider and mute button, and the tray's volume entries,
// against the controller double: they show the connected renderer's values,
// send only what the user does, and are disabled with no renderer.
#include "tests/app/window/WindowFixture.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <thread>

#include "controller/RendererVolume.h"

namespace {

const Renderers kKitchenAndStudio{{"uuid:a-kitchen", "Kitchen"}, {"uuid:b-study", "Study"}};

class VolumeControlsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        QSettings settings("Halvern", "Veltrane");
        settings.remove(RendererVolume::kVolumeGroup);
        settings.remove(RendererVolume::kMuteGroup);
    }

    void startWith(Renderers renderers) {
        start({std::move(renderers), std::nullopt});
        slider = window->findChild<QSlider *>("volumeSlider");
        muteButton = window->findChild<QPushButton *>("muteBtn");
        ASSERT_NE(slider, nullptr);
        ASSERT_NE(muteButton, nullptr);
        for (QAction *action : window->findChildren<QAction *>())
            if (action->text() == "&Mute")
                trayMute = action;
        for (QMenu *menu : window->findChildren<QMenu *>())
            if (menu->menuAction()->text().startsWith("&Volume"))
                traySteps = menu;
        ASSERT_NE(trayMute, nullptr);
        ASSERT_NE(traySteps, nullptr);
    }

    // The renderer tells, on a UPnP thread; the window hears it through its event loop.
    void rendererTells(const QString &uuid, std::optional<int> percent, std::optional<bool> muted) {
        std::thread upnpThread([&] {
            if (percent)
                controller->rendererVolume()->volumeReported(uuid, *percent);
            if (muted)
                controller->rendererVolume()->muteReported(uuid, *muted);
        });
        upnpThread.join();
        QCoreApplication::sendPostedEvents();
    }

    [[nodiscard]] QAction *trayStep(int percent) const {
        for (QAction *step : traySteps->actions())
            if (step->data().toInt() == percent)
                return step;
        return nullptr;
    }

    QSlider *slider = nullptr;
    QPushButton *muteButton = nullptr;
    QAction *trayMute = nullptr;
    QMenu *traySteps = nullptr;
};

TEST_F(VolumeControlsTest, ShowTheConnectedRenderersValuesWithoutSendingThemBack) {
    startWith(kKitchenAndStudio);
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{"ask"}) << "the renderer's volume is read, not set";
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(muteButton->isEnabled());
    EXPECT_TRUE(trayMute->isEnabled());

    rendererTells("uuid:b-study", 35, true);
    EXPECT_EQ(slider->value(), 35);
    EXPECT_TRUE(muteButton->isChecked());
    EXPECT_TRUE(trayMute->isChecked());
    EXPECT_EQ(traySteps->menuAction()->text(), "&Volume (35 %)");
    // Another control point, or the renderer's own remote, changes it.
    rendererTells("uuid:b-study", 75, false);
    EXPECT_EQ(slider->value(), 75);
    EXPECT_FALSE(muteButton->isChecked());
    EXPECT_TRUE(trayStep(75)->isChecked());
    // A renderer that is not connected says nothing to the window.
    rendererTells("uuid:a-kitchen", 5, true);
    EXPECT_EQ(slider->value(), 75);
    EXPECT_FALSE(muteButton->isChecked());
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{});
}

TEST_F(VolumeControlsTest, SendWhatTheUserSetsAndRememberItForThatRenderer) {
    startWith(kKitchenAndStudio);
    (void)controller->volumeCalls->takeNew();
    rendererTells("uuid:b-study", 40, false);

    slider->setValue(60);  // a click, a key or the wheel
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{"volume 60"});
    // A drag sends once, where it ends.
    slider->setSliderDown(true);
    slider->setValue(65);
    slider->setValue(70);
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{});
    slider->setSliderDown(false);
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{"volume 70"});

    muteButton->click();
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{"mute on"});
    EXPECT_TRUE(trayMute->isChecked());
    trayStep(25)->trigger();
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{"volume 25"});
    EXPECT_EQ(slider->value(), 25);
    trayMute->trigger();
    EXPECT_EQ(controller->volumeCalls->takeNew(), Calls{"mute off"});
    EXPECT_FALSE(muteButton->isChecked());

    EXPECT_EQ(RendererVolume::rememberedVolume("uuid:b-study"), 25);
    EXPECT_EQ(RendererVolume::rememberedMute("uuid:b-study"), false);
    EXPECT_EQ(RendererVolume::rememberedVolume("uuid:a-kitchen"), std::nullopt);

    // Connecting it again gives it the user's volume before the stream starts.
    window->findChild<QPushButton *>("connectBtn")->click();
    EXPECT_EQ(controller->volumeCalls->takeNew(), (Calls{"volume 25", "mute off", "ask"}));
}

TEST_F(VolumeControlsTest, AreDisabledWithNoRendererConnected) {
    startWith({});
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(muteButton->isEnabled());
    EXPECT_FALSE(trayMute->isEnabled());
    EXPECT_FALSE(traySteps->isEnabled());
    EXPECT_EQ(controller->volumeCalls->entries(), Calls{});

    // The first renderer to come is connected: the controls come alive.
    registryChangesTo(kKitchenAndStudio);
    QCoreApplication::sendPostedEvents();  // the connection's news, from the playback thread
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(traySteps->isEnabled());
    rendererTells("uuid:b-study", 50, true);

    // It leaves: the controls go dead and show nothing of it.
    registryChangesTo({{"uuid:a-kitchen", "Kitchen"}});
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(muteButton->isEnabled());
    EXPECT_FALSE(muteButton->isChecked());
    EXPECT_FALSE(trayMute->isEnabled());
    EXPECT_EQ(traySteps->menuAction()->text(), "&Volume");
}

}  // namespace
