// The main window as a user sees it with three renderers on the network, the
// last one connected, and the tray icon with its balloon; nothing behind it.
// scripts/screenshot.sh photographs it. With --grab FILE it also writes what
// the window itself draws (no window manager frame) a moment after showing.
#include "app/MainWindowForm.h"
#include "app/Pictures.h"
#include "app/SignalQuit.h"
#include "app/TrayMenu.h"
#include "ui/RenderListManager.h"
#include "ui/renderSelector.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kGrabDelayMs = 1000;

const QStringList kRenderers{"Kitchen radio", "Living room hi-fi", "Study (gmediarender)"};

}  // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const qsizetype grabAt = arguments.indexOf("--grab");
    const QString grabFile = grabAt > 0 && grabAt + 1 < arguments.size() ? arguments.at(grabAt + 1) : QString();

    SignalQuit signalQuit;
    loadPictures();
    QDialog window(nullptr, kMainWindowFlags);
    Ui::QtServerDemoClass form;
    form.setupUi(&window);
    auto *renderers = new RenderListManager(form.scrollAreaWidgetContents);
    renderers->clear();
    for (const QString &name : kRenderers)
        renderers->addRenderer(QIcon(), name, "uuid:" + name);
    renderers->setCurrentIndex(renderers->currentIndex());
    const QList<renderSelector *> rows = form.scrollAreaWidgetContents->findChildren<renderSelector *>();
    if (!rows.isEmpty())
        rows.last()->connectedON();
    // The connected renderer's volume, as it told it.
    constexpr int kShownVolume = 40;
    form.volumeSlider->setValue(kShownVolume);

    TrayMenu tray(&window);
    tray.volumeMenu().show(true, kShownVolume, false);
    tray.showIcon(renderers->currentRendererName(), [](QSystemTrayIcon::ActivationReason) {});
    window.show();

    if (!grabFile.isEmpty()) {
        QTimer::singleShot(kGrabDelayMs, &window, [&window, grabFile] {
            if (!window.grab().save(grabFile))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(grabFile));
        });
    }
    QApplication::exec();
    std::printf("Finished \n");
    return 0;
}
