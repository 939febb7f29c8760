// The renderer choice and the connection flow of the main window.
#include "app/QtServerDemo.h"

#include <QIcon>
#include <QMap>
#include <QMessageBox>
#include <QSettings>

#include "controller/MediaControl.h"
#include "ui/RenderListManager.h"

namespace {

// A settings object for each read or write, so another writer's value is seen.
QString lastRenderer() {
    return QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"))
        .value(QtServerDemo::kLastRendererKey)
        .toString();
}

void rememberRenderer(const QString &name) {
    QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")).setValue(QtServerDemo::kLastRendererKey, name);
}

// Modal until the user closes it. Closing it while the window is hidden
// must not count as closing the program's last window.
void tellUser(const QString &text) {
    QMessageBox box;
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.setText(text);
    box.exec();
}

}  // namespace

void QtServerDemo::loadRendererList() {
    rebuildRendererList(lastRenderer());
}

void QtServerDemo::updateAvailableRenderers() { rebuildRendererList(renderListManager->currentRendererName()); }

void QtServerDemo::rebuildRendererList(const QString &targetName) {
    const QMap<QString, QString> renderers =
        mediaController ? mediaController->availableRenderers() : QMap<QString, QString>();
    renderListManager->clear();
    int targetRow = -1;
    int row = 0;
    for (auto renderer = renderers.cbegin(); renderer != renderers.cend(); ++renderer, ++row) {
        renderListManager->addRenderer(QIcon(), renderer.value(), renderer.key());
        // Of several renderers with the name, the one with the greatest UUID.
        if (renderer.value() == targetName)
            targetRow = row;
    }
    if (targetRow == -1)
        return;
    renderListManager->setCurrentIndex(targetRow);
    selectRendererCallback(targetRow);
}

void QtServerDemo::selectRendererCallback(int indexin) {
    if (indexin == -1)
        return;
    const QString key = renderListManager->rendererKey(indexin);
    // What stop, load and play find wrong, the controller prints itself.
    if (mediaController)
        (void)mediaController->stop();
    if (!mediaController || !mediaController->selectRenderer(key)) {
        tellUser(kConnectionFailedText);
        return;
    }
    rememberRenderer(renderListManager->rendererName(indexin));
    (void)mediaController->loadLiveStream();
    (void)mediaController->play();
}

int QtServerDemo::selectSonosRender() {
    int result = -1;
    for (int i = 0; i < renderListManager->count(); ++i) {
        if (renderListManager->rendererName(i).contains(QStringLiteral("Sonos"), Qt::CaseSensitive))
            result = i;
    }
    if (result == -1) {
        tellUser(kNoSonosText);
        result = 0;
    }
    renderListManager->setCurrentIndex(result);
    return result;
}

void QtServerDemo::connectBtnClicked() { selectRendererCallback(renderListManager->currentIndex()); }

void QtServerDemo::turnOffBtnClicked() {
    if (mediaController)
        (void)mediaController->stop();
}
