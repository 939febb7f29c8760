#pragma once

#include <atomic>
#include <memory>

#include <QDialog>
#include <QString>
#include <QSystemTrayIcon>

#include "app/MainWindowForm.h"
#include "app/MainWindowServices.h"
#include "upnp/ssdp/Host.h"

class DefaultEndpointSwitch;
class MediaControl;
class RenderListManager;
class TrayMenu;
class WASAPI_Recorder;

// The main window: creates every long-lived part of the program in a fixed
// order when constructed (the start-up road) and takes them down in a fixed
// order when destroyed. It joins the renderer list to the media controller.
// GUI thread only; the capture thread reads the controller through an
// atomic pointer (docs/threads.md).
class QtServerDemo : public QDialog {
    Q_OBJECT

public:
    explicit QtServerDemo(MainWindowServices services, QWidget *parent = nullptr);
    ~QtServerDemo() override;
    QtServerDemo(const QtServerDemo &) = delete;
    QtServerDemo &operator=(const QtServerDemo &) = delete;

    // The setting naming the renderer last connected successfully.
    static constexpr char kLastRendererKey[] = "Last active renderer";
    // Both texts are the system's own as they are written ("occured",
    // "found,trying"): they stay.
    static constexpr char kConnectionFailedText[] =
        "Internal error occured while trying to establish a connection to the renderer";
    static constexpr char kNoSonosText[] = "No Sonos renderer found,trying the first one";

public slots:
    // The registry changed: rebuild the rows, connecting the user's chosen
    // renderer when it is there and not connected already.
    void updateAvailableRenderers();
    // Connects row indexin's renderer (the controller's connect sequence)
    // and remembers it as the user's choice; -1 does nothing.
    void selectRendererCallback(int indexin);
    // Makes the last row whose name holds "Sonos" current (the first row when
    // there is none, after telling the user) and returns its index.
    int selectSonosRender();
    // The tray icon was activated. The spelling is the system's own and stays.
    void sysTrainActivated(QSystemTrayIcon::ActivationReason reason);
    void connectBtnClicked();
    void turnOffBtnClicked();
    // The slider, the mute button and the tray's entries follow the
    // connected renderer's volume and mute; disabled with none.
    void showRendererVolume();

private:
    void switchDefaultEndpoint();
    void createForm();
    [[nodiscard]] upnp::Result createMediaServer();
    [[nodiscard]] bool startCapture();
    [[nodiscard]] upnp::Result startControlPoint();
    void loadRendererList();
    // True when the chosen renderer's row is there.
    bool rebuildRendererList();
    // The start-up's connection: the current row after the first rebuild.
    void connectAtStart();
    // usersChoice: the setting and the choice become this renderer.
    void connectRow(int row, bool usersChoice);
    void connectSignals();
    void createTrayActions();
    void createTrayIcon();
    void connectVolumeControls();
    void userSetVolume(int percent);
    void userSetMute(bool muted);

    // Members in the order the shutdown road relies on: destroyed from the
    // last up, so the default device comes back first, then the hosts go.
    MainWindowServices services;
    // The renderer the user chose (Connect, or the setting at start), by name.
    QString chosenRendererName;
    bool anyConnection = false;  // a connection was made in this run
    Ui::QtServerDemoClass ui;
    std::unique_ptr<TrayMenu> tray;
    RenderListManager *renderListManager = nullptr;  // a child of the form
    upnp::Host serverUpnp;
    upnp::Host controlUpnp;
    std::unique_ptr<MediaControl> mediaController;
    // What the capture thread reads; set with mediaController, cleared first.
    std::atomic<MediaControl *> activeController{nullptr};
    std::unique_ptr<WASAPI_Recorder> recorder;
    std::unique_ptr<DefaultEndpointSwitch> endpointSwitch;
};
