#pragma once

#include <QString>
#include <QSystemTrayIcon>

#include <functional>

#include "app/VolumeMenu.h"

class QAction;
class QMenu;
class QWidget;

// The tray icon and its menu, through which the hidden main window is shown,
// hidden again, or the program ended. Every object is a child of the window;
// only the icon goes with this object, so that it leaves the tray when the
// window says so. Without a system tray (headless runs) everything is created
// all the same and simply shows nowhere. GUI thread only.
class TrayMenu {
public:
    using ActivationHandler = std::function<void(QSystemTrayIcon::ActivationReason)>;

    // Creates the three actions: "&Restore" shows the window normally,
    // "Mi&nimize" hides it, "&Quit" quits the application's event loop.
    explicit TrayMenu(QWidget *window);
    ~TrayMenu();
    TrayMenu(const TrayMenu &) = delete;
    TrayMenu &operator=(const TrayMenu &) = delete;

    // Creates the menu and the icon, makes the icon visible and shows the
    // balloon naming the active renderer (empty when there is none) for two
    // seconds; with a notice, a warning balloon holding it first, for ten.
    // Activations of the icon go to onActivated. Once only.
    void showIcon(const QString &activeRendererName, ActivationHandler onActivated,
                  const QString &notice = {});

    [[nodiscard]] QAction *restoreAction() const { return restore_; }
    [[nodiscard]] QAction *minimizeAction() const { return minimize_; }
    [[nodiscard]] QAction *quitAction() const { return quit_; }
    // Mute and the volume steps, between the window's entries and "&Quit".
    [[nodiscard]] VolumeMenu &volumeMenu() { return volume_; }
    // Null until showIcon().
    [[nodiscard]] QMenu *menu() const { return menu_; }
    [[nodiscard]] QSystemTrayIcon *icon() const { return icon_; }

private:
    QWidget *const window_;
    QAction *const restore_;
    QAction *const minimize_;
    QAction *const quit_;
    VolumeMenu volume_;
    QMenu *menu_ = nullptr;
    QSystemTrayIcon *icon_ = nullptr;
};
