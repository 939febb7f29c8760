#include "app/QtServerDemo.h"

#include <cstdio>
#include <utility>

#include "app/MetaTypes.h"
#include "app/Pictures.h"
#include "app/TrayMenu.h"
#include "capture/DefaultEndpointSwitch.h"
#include "capture/StartCapture.h"
#include "capture/WasapiRecorder.h"
#include "controller/MediaControl.h"
#include "stream/LiveStream.h"
#include "ui/RenderListManager.h"

QtServerDemo::QtServerDemo(MainWindowServices services, QWidget *parent)
    : QDialog(parent, kMainWindowFlags), services(std::move(services)) {
    // Every stage goes on without what an earlier one failed to make; only
    // a control point that cannot start keeps the renderers away.
    switchDefaultEndpoint();
    registerMetaTypes();
    createForm();
    (void)createMediaServer();  // without it renderers find no stream, the rest still runs
    (void)startCapture();       // without it nothing is streamed, the rest still runs
    const upnp::Result controlPointStarted = startControlPoint();
    if (upnp::succeeded(controlPointStarted) && mediaController) {
        (void)mediaController->selectOwnMediaServer();  // a missing server shows at playback
        loadRendererList();
        connectAtStart();
    }
    if (mediaController)
        mediaController->setReady(true);
    connectSignals();
    createTrayActions();
    createTrayIcon();
    connectVolumeControls();
}

QtServerDemo::~QtServerDemo() {
    // Capture ends before the controller it calls goes; the controller
    // before the hosts; the hosts before the default device comes back
    // (endpointSwitch, the last member, goes first after this body).
    if (recorder) {
        recorder->stop();
        recorder->shutdown();
        recorder.reset();
    }
    activeController.store(nullptr);
    VAD_LiveStream::setRunOutListener({});
    VAD_LiveStream::setConnectionListener({});
    mediaController.reset();
    controlUpnp.Stop();
    serverUpnp.Stop();
    tray.reset();
}

void QtServerDemo::switchDefaultEndpoint() {
    if (!services.platform)
        return;
    endpointSwitch = std::make_unique<DefaultEndpointSwitch>(services.platform);
    endpointSwitch->rememberDefault();
    // Without the card the default stays as it was; nothing to tell.
    (void)endpointSwitch->switchToVirtualCard();
    std::fflush(stdout);
}

void QtServerDemo::createForm() {
    loadPictures();
    ui.setupUi(this);
    renderListManager = new RenderListManager(ui.scrollAreaWidgetContents);
}

upnp::Result QtServerDemo::createMediaServer() {
    if (!services.createMediaServer)
        return upnp::kFailure;
    const upnp::Result result = services.createMediaServer(serverUpnp);
    std::fflush(stdout);
    return result;
}

bool QtServerDemo::startCapture() {
    if (!services.platform)
        return false;
    const bool started = ::startCapture(recorder, services.platform,
                                        [this]() -> PlaybackControl * { return activeController.load(); });
    std::fflush(stdout);
    return started;
}

upnp::Result QtServerDemo::startControlPoint() {
    if (!services.startControlPoint)
        return upnp::kFailure;
    const upnp::Result result = services.startControlPoint(controlUpnp, mediaController);
    activeController.store(mediaController.get());
    // A renderer that stops with our URI still current tells no end of our
    // stream from a user's Stop; the server's word decides.
    if (MediaControl *control = mediaController.get()) {
        VAD_LiveStream::setRunOutListener([control](const std::string &client) { control->streamRanOut(client); });
        // A renderer whose connection to the stream died may go on saying
        // it plays: only the server sees it.
        using Event = VAD_LiveStream::ConnectionEvent;
        VAD_LiveStream::setConnectionListener([control](const std::string &client, Event event) {
            if (event == Event::Opened)
                control->streamOpened(client);
            else
                control->streamConnectionLost(client);
        });
    }
    std::fflush(stdout);
    return result;
}

void QtServerDemo::connectSignals() {
    connect(ui.connectBtn, &QPushButton::clicked, this, &QtServerDemo::connectBtnClicked);
    connect(ui.turnOffBtn, &QPushButton::clicked, this, &QtServerDemo::turnOffBtnClicked);
    // Emitted on UPnP threads: the automatic connection queues it here.
    if (mediaController)
        connect(mediaController.get(), &MediaControl::availableRenderersShanged, this,
                &QtServerDemo::updateAvailableRenderers);
}

void QtServerDemo::createTrayActions() { tray = std::make_unique<TrayMenu>(this); }

void QtServerDemo::createTrayIcon() {
    tray->showIcon(renderListManager->currentRendererName(),
                   [this](QSystemTrayIcon::ActivationReason reason) { sysTrainActivated(reason); },
                   QString::fromStdString(services.soundNotice));
}

void QtServerDemo::sysTrainActivated(QSystemTrayIcon::ActivationReason) {
    // Clicks on the icon do nothing: the window is reached through the menu.
}
