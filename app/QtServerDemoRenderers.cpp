// The renderer choice and the connection flow of the main window.
#include "app/QtServerDemo.h"

#include <mutex>

#include <QIcon>
#include <QMap>
#include <QMessageBox>
#include <QSettings>

#include "controller/MediaControl.h"
#include "controller/RendererSettings.h"
#include "ui/RenderListManager.h"

namespace {

// A settings object for each read or write, so another writer's value is
// seen; under the controller's lock, as the controller's threads use the
// same settings meanwhile.
QString lastRenderer() {
    const std::lock_guard lock(controllerSettingsLock());
    return QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"))
        .value(QtServerDemo::kLastRendererKey)
        .toString();
}

void rememberRenderer(const QString &name) {
    const std::lock_guard lock(controllerSettingsLock());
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
    chosenRendererName = lastRenderer();
    rebuildRendererList();
}

void QtServerDemo::updateAvailableRenderers() {
    // None answered the start-up's search: the first to come is connected
    // as the start-up would have.
    if (!rebuildRendererList() && !anyConnection && mediaController && !mediaController->turnedOff())
        connectAtStart();
}

// The rows follow the registry; the user's choice is the renderer to play,
// by name as the setting keeps it. A renderer already connected is left
// alone (a rebuild must not interrupt it), and after "Turn off" nothing is
// connected until the user connects again.
bool QtServerDemo::rebuildRendererList() {
    const QMap<QString, QString> renderers =
        mediaController ? mediaController->availableRenderers() : QMap<QString, QString>();
    renderListManager->clear();
    int targetRow = -1;
    int row = 0;
    for (auto renderer = renderers.cbegin(); renderer != renderers.cend(); ++renderer, ++row) {
        renderListManager->addRenderer(QIcon(), renderer.value(), renderer.key());
        // Of several renderers with the name, the one with the greatest UUID.
        if (renderer.value() == chosenRendererName)
            targetRow = row;
    }
    if (targetRow == -1)
        return false;
    renderListManager->setCurrentIndex(targetRow);
    if (mediaController && !mediaController->turnedOff() &&
        mediaController->connectedRenderer() != renderListManager->rendererKey(targetRow))
        selectRendererCallback(targetRow);
    return true;
}

void QtServerDemo::connectAtStart() {
    const int row = renderListManager->currentIndex();
    if (row == -1)
        return;
    // A stand-in for a remembered renderer that is away is not the user's
    // choice: the remembered one is connected when it comes.
    connectRow(row, chosenRendererName.isEmpty() || renderListManager->rendererName(row) == chosenRendererName);
}

void QtServerDemo::selectRendererCallback(int indexin) {
    if (indexin == -1)
        return;
    connectRow(indexin, true);
}

void QtServerDemo::connectRow(int row, bool usersChoice) {
    const QString key = renderListManager->rendererKey(row);
    // What stop, load and play find wrong, the controller prints itself.
    if (!mediaController || !mediaController->connectRenderer(key)) {
        tellUser(kConnectionFailedText);
        return;
    }
    anyConnection = true;
    if (!usersChoice)
        return;
    chosenRendererName = renderListManager->rendererName(row);
    rememberRenderer(chosenRendererName);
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
        mediaController->turnOff();
}
