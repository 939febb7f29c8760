/*
 * Exercises the tray menu through its actions and signals, as a user would, and checks the effect
 * on a real window. Each test gets a fresh window and tray from the fixture. The actions exist
 * from the start, while the menu and the icon appear only with showIcon, so tests that look at
 * those call it first. The volume tests feed renderer values in through show and collect picks
 * through the onChosen callbacks.
 */
#include "app/TrayMenu.h"

#include "app/MainWindowForm.h"
#include "tests/app/EventLoop.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace {

class TrayMenuTest : public testing::Test {
protected:
    // Declared before the tray, so it is destroyed after it: the tray keeps a valid window, and
    // the actions parented to that window outlive the tray.
    QDialog window{nullptr, kMainWindowFlags};
    // Held by pointer so that a test can destroy the tray while the window lives on.
    std::unique_ptr<TrayMenu> tray = std::make_unique<TrayMenu>(&window);
};

TEST_F(TrayMenuTest, ActionsAreChildrenOfTheWindowWithTheirTexts) {
    const std::vector<std::pair<QAction *, QString>> expected{
        {tray->restoreAction(), "&Restore"}, {tray->minimizeAction(), "Mi&nimize"}, {tray->quitAction(), "&Quit"}};
    for (const auto &[action, text] : expected) {
        // Fatal, because the next lines dereference the action.
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), text);
        EXPECT_EQ(action->parent(), &window) << text.toStdString();
    }
    // Neither is made before showIcon is called.
    EXPECT_EQ(tray->menu(), nullptr);
    EXPECT_EQ(tray->icon(), nullptr);
}

TEST_F(TrayMenuTest, RestoreShowsTheWindowNormallyAndMinimizeHidesIt) {
    // Starting minimized makes restore clear that state too, not merely show the window.
    window.showMinimized();
    tray->restoreAction()->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // A second restore must leave a visible window visible; the second minimize below likewise
    // shows that neither action is a toggle.
    tray->restoreAction()->trigger();
    EXPECT_TRUE(window.isVisible());

    tray->minimizeAction()->trigger();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isMinimized()) << "hidden, not iconified";

    tray->minimizeAction()->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(TrayMenuTest, QuitEndsTheEventLoop) {
    // Triggered from inside the running loop, since a quit before exec() would have no effect.
    // Exit code 0 tells a real quit from the guard's kEventLoopTimedOut.
    EXPECT_EQ(runEventLoop([this] { tray->quitAction()->trigger(); }), 0);
}

// The tests run off screen, where there is no system tray: the icon is made
// and shown all the same.
TEST_F(TrayMenuTest, IconCarriesTheMenuAndPassesActivationsOn) {
    // Stays empty until the callback runs, so a signal that is not passed on fails the comparison
    // below.
    std::optional<QSystemTrayIcon::ActivationReason> activation;
    tray->showIcon("Kitchen", [&activation](QSystemTrayIcon::ActivationReason reason) { activation = reason; });

    QMenu *menu = tray->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parent(), &window);
    const QList<QAction *> entries = menu->actions();
    // Fatal, because the checks below index up to entry 6.
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries.at(0), tray->restoreAction());
    EXPECT_EQ(entries.at(1), tray->minimizeAction());
    EXPECT_TRUE(entries.at(2)->isSeparator());
    EXPECT_EQ(entries.at(3), tray->volumeMenu().muteAction());
    // A submenu stands in its parent's list as an action, so it is the action's menu that is
    // compared.
    EXPECT_EQ(entries.at(4)->menu(), tray->volumeMenu().stepsMenu());
    EXPECT_TRUE(entries.at(5)->isSeparator());
    EXPECT_EQ(entries.at(6), tray->quitAction());

    QSystemTrayIcon *icon = tray->icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->parent(), &window);
    EXPECT_FALSE(icon->icon().isNull());
    EXPECT_EQ(icon->contextMenu(), menu);
    EXPECT_TRUE(icon->toolTip().isEmpty());
    EXPECT_TRUE(icon->isVisible());

    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(activation, QSystemTrayIcon::DoubleClick);
    // This test never shows the window, so a visible one would mean that the activation had shown
    // it.
    EXPECT_FALSE(window.isVisible()) << "activating the icon is the window's business";
}

TEST_F(TrayMenuTest, MenuDoesNotWearTheWindowsPicture) {
    // A style sheet without a selector also reaches child widgets, and the menu is a child of the
    // window.
    window.setStyleSheet("background-image: url(:/QtServerDemo/background.png);");
    tray->showIcon(QString(), [](QSystemTrayIcon::ActivationReason) {});
    // grab() renders the menu without popping it up.
    const QImage menu = tray->menu()->grab().toImage();
    // Beside the entries' texts, where the picture has its dark blue title bar.
    const QColor sample = menu.pixelColor(menu.width() - 6, 40);
    // Lightness runs from 0 to 255, so a dark picture behind the menu would fall below the limit.
    EXPECT_GT(sample.lightness(), 150) << sample.name().toStdString();
}

TEST_F(TrayMenuTest, GoingAwayTakesTheIconOutOfTheTrayAndLeavesTheRestToTheWindow) {
    tray->showIcon(QString(), [](QSystemTrayIcon::ActivationReason) {});
    // QPointer turns null when its object is deleted, which makes it possible to ask afterwards
    // what survived the tray.
    const QPointer<QSystemTrayIcon> icon = tray->icon();
    const QPointer<QMenu> menu = tray->menu();
    const QPointer<QAction> quit = tray->quitAction();

    tray.reset();
    EXPECT_TRUE(icon.isNull());
    EXPECT_FALSE(menu.isNull());
    EXPECT_FALSE(quit.isNull());
}

}  // namespace

namespace {

// Returns the texts in menu order; a list rather than one value, so that two steps ticked at once
// would show up.
std::vector<QString> tickedSteps(const VolumeMenu &volume) {
    std::vector<QString> ticked;
    for (QAction *step : volume.stepsMenu()->actions())
        if (step->isChecked())
            ticked.push_back(step->text());
    return ticked;
}

TEST_F(TrayMenuTest, VolumeEntriesShowTheRenderersValuesAndPassOnlyTheUsersPicks) {
    VolumeMenu &volume = tray->volumeMenu();
    std::vector<int> volumes;
    std::vector<bool> mutes;
    volume.onChosen([&volumes](int percent) { volumes.push_back(percent); },
                    [&mutes](bool muted) { mutes.push_back(muted); });

    // No renderer: nothing to pick.
    EXPECT_FALSE(volume.muteAction()->isEnabled());
    EXPECT_FALSE(volume.stepsMenu()->isEnabled());
    EXPECT_EQ(volume.stepsMenu()->menuAction()->text(), "&Volume");

    volume.show(true, 50, true);
    EXPECT_TRUE(volume.muteAction()->isEnabled());
    EXPECT_TRUE(volume.muteAction()->isChecked());
    EXPECT_TRUE(volume.stepsMenu()->isEnabled());
    EXPECT_EQ(volume.stepsMenu()->menuAction()->text(), "&Volume (50 %)");
    EXPECT_EQ(tickedSteps(volume), std::vector<QString>{"50 %"});
    // Between the steps none is ticked; unknown values show as such.
    volume.show(true, 43, std::nullopt);
    EXPECT_EQ(tickedSteps(volume), std::vector<QString>{});
    EXPECT_FALSE(volume.muteAction()->isChecked());
    volume.show(true, std::nullopt, false);
    EXPECT_EQ(volume.stepsMenu()->menuAction()->text(), "&Volume");
    // Covers all three show calls above: setting the ticks and the mute state from code must not
    // reach the callbacks.
    EXPECT_TRUE(volumes.empty() && mutes.empty()) << "what is shown is not sent back";

    volume.stepsMenu()->actions().at(1)->trigger();  // 75 %
    // Mute was last shown as off, so triggering it switches it on and reports true.
    volume.muteAction()->trigger();
    EXPECT_EQ(volumes, std::vector<int>{75});
    EXPECT_EQ(mutes, std::vector<bool>{true});

    // Without a renderer the values passed along are ignored: neither 75 nor true leaves a tick.
    volume.show(false, 75, true);
    EXPECT_FALSE(volume.muteAction()->isEnabled());
    EXPECT_FALSE(volume.muteAction()->isChecked());
    EXPECT_EQ(tickedSteps(volume), std::vector<QString>{});
}

}  // namespace
