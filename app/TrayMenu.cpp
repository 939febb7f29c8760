#include "app/TrayMenu.h"

#include "app/Pictures.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QWidget>

#include <utility>

namespace {

constexpr int kBalloonMilliseconds = 2000;
constexpr int kNoticeMilliseconds = 10000;  // long enough to read what to do

// Translations are looked up under the context "QtServerDemo", not under this class's name.
QAction *createAction(const char *text, QWidget *window) {
    return new QAction(QCoreApplication::translate("QtServerDemo", text), window);
}

}  // namespace

TrayMenu::TrayMenu(QWidget *window)
    : window_(window),
      restore_(createAction("&Restore", window)),
      minimize_(createAction("Mi&nimize", window)),
      quit_(createAction("&Quit", window)),
      volume_(window) {
    loadPictures();
    QObject::connect(restore_, &QAction::triggered, window_, &QWidget::showNormal);
    QObject::connect(minimize_, &QAction::triggered, window_, &QWidget::hide);
    QObject::connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit);
}

// Must run while the window lives: the window deletes its children, which would leave icon_
// dangling. Before showIcon() the pointer is null and nothing happens.
TrayMenu::~TrayMenu() { delete icon_; }

void TrayMenu::showIcon(const QString &activeRendererName, ActivationHandler onActivated,
                        const QString &notice) {
    if (icon_ != nullptr)
        return;
    menu_ = new QMenu(window_);
    // The window's background picture would otherwise reach the menu too.
    menu_->setStyleSheet("background: palette(window);");
    menu_->addAction(restore_);
    menu_->addAction(minimize_);
    menu_->addSeparator();
    volume_.addTo(menu_);
    menu_->addSeparator();
    menu_->addAction(quit_);

    icon_ = new QSystemTrayIcon(window_);
    icon_->setIcon(QIcon(kIconPicture));
    icon_->setContextMenu(menu_);
    if (onActivated)
        QObject::connect(icon_, &QSystemTrayIcon::activated, window_, std::move(onActivated));
    icon_->setVisible(true);
    // One balloon shows at a time: the notice, with the renderer's line after it.
    if (!notice.isEmpty())
        icon_->showMessage("Veltrane", notice + "\nActive renderer is " + activeRendererName,
                           QSystemTrayIcon::Warning, kNoticeMilliseconds);
    else
        icon_->showMessage("Veltrane", "Active renderer is " + activeRendererName,
                           QSystemTrayIcon::Information, kBalloonMilliseconds);
}
