#pragma once

#include <mutex>

#include <QMap>
#include <QObject>
#include <QString>

#include "controller/PlaybackThread.h"
#include "playback/PlaybackControl.h"

// What the main window, the tool and the capture thread ask of the media
// controller, and the one place that knows whether a renderer plays our
// stream and whether the user wants it to. Every sequence of actions to the
// renderer runs here, on the playback thread, in the order asked; the
// actions themselves are the subclass's: VAD_MediaController sends them to
// real renderers, the window's tests record them.
// Threads and locks: docs/threads.md.
class MediaControl : public QObject, public PlaybackControl {
    Q_OBJECT

public:
    explicit MediaControl(QObject *parent = nullptr);
    ~MediaControl() override;
    MediaControl(const MediaControl &) = delete;
    MediaControl &operator=(const MediaControl &) = delete;

    // Renderer UUID -> friendly name, ordered by UUID.
    [[nodiscard]] virtual QMap<QString, QString> availableRenderers() = 0;
    // True when the UUID names a registered renderer, which becomes the
    // current one; false leaves none current. Sends nothing.
    virtual bool selectRenderer(const QString &uuid) = 0;
    virtual void setReady(bool ready) = 0;
    // True when the system's own media server was found.
    virtual bool selectOwnMediaServer() = 0;

    // The connect sequence, for the window, the tool and the tests: Stop to
    // the current renderer, the renderer with that UUID made current, the
    // live stream loaded and played. False, with no renderer current, when
    // no registered renderer has that UUID. Waits until it is done.
    bool connectRenderer(const QString &uuid);
    // Stop to the current renderer; from then on nothing plays the stream
    // (no format change, no end of a gap) until the next connectRenderer.
    void turnOff();
    [[nodiscard]] bool turnedOff();
    // The UUID of the current renderer: the one connected last, while it is
    // registered; empty when none.
    [[nodiscard]] virtual QString connectedRenderer() = 0;

    // One action each to the current renderer; what goes wrong they print.
    // loadLiveStream is SetAVTransportURI with the live item; play and stop
    // keep the one truth of whether a renderer plays our stream.
    virtual bool loadLiveStream() = 0;
    bool play();
    bool stop();
    [[nodiscard]] bool rendererPlays();

    // PlaybackControl: queued to the playback thread, the caller goes on.
    void playNewStream() override;
    void pauseStream() override;
    void resumeStream() override;

signals:
    // Emitted on a UPnP thread whenever the registry may have changed. The
    // spelling is the system's own and stays.
    void availableRenderersShanged();

protected:
    // The Play ("Speed" "1") and Stop actions; true when a renderer was current.
    virtual bool sendPlay() = 0;
    virtual bool sendStop() = 0;
    // The current renderer left the network: it plays nothing of ours now.
    void currentRendererLeft();
    // First thing in every subclass's destructor: no sequence runs or
    // starts from then on, while the subclass's actions still exist.
    void endPlayback();

private:
    // What the user asked last: nothing yet, a connection, or off.
    enum class Choice { None, Connected, TurnedOff };

    PlaybackThread playbackThread_;
    std::mutex stateLock_;  // guards the three below; never held while an action runs
    Choice choice_ = Choice::None;
    bool rendererPlays_ = false;  // our Play went out last, no Stop since
    bool pausedForGap_ = false;   // stopped by pauseStream, to play again at resumeStream
};
