#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <QMap>
#include <QObject>
#include <QString>

#include "controller/PlaybackThread.h"
#include "controller/RendererFormatSteering.h"
#include "playback/PlaybackControl.h"
#include "upnp/av/TrackTime.h"

class RendererVolume;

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
    // How the controller follows a renderer that stops on its own.
    struct FollowTiming {
        std::chrono::milliseconds firstRetry{1000};  // doubled for each further try
        int tries = 5;
        std::chrono::milliseconds stableAfter{30000};  // playing this long earns the tries back
        // A stop reported this soon after our Play, before the renderer said
        // PLAYING, is the answer to our own Stop.
        std::chrono::milliseconds echoWindow{2000};
        // A try the renderer did not answer with PLAYING by then failed.
        std::chrono::milliseconds confirmWait{10000};
        // A stop with our URI still current this soon after a live stream
        // reached its announced end is that end.
        std::chrono::milliseconds ranOutWindow{30000};
        // How long a new stream waits for the renderer to tell it stopped the
        // old one: one that is still stopping may drop the new one (Rygel).
        std::chrono::milliseconds stopSettle{1000};
        // How long a Stop waits for the renderer to say it started our last
        // Play: Rygel, stopped while it is still starting, hangs for good.
        std::chrono::milliseconds startSettle{1500};
        // A renderer that went on to the stream it was offered as next has
        // opened it by then: the one after it is offered then.
        std::chrono::milliseconds nextOfferAfterEnd{3000};
        // A renderer whose connection to our stream ended and that opens no
        // new one by then lost it. Those that reopen by themselves have done
        // so well before: Kodi within 150 ms, gmediarender (GStreamer's HTTP
        // source) at once, up to 1.4 s while its tries fail.
        std::chrono::milliseconds reopenWait{2000};
    };

    // What a renderer's AVTransport event told; absent what it did not.
    struct TransportReport {
        std::optional<std::string> state;         // TransportState
        std::optional<std::string> status;        // TransportStatus
        std::optional<std::string> transportUri;  // AVTransportURI
        std::optional<std::string> trackUri;      // CurrentTrackURI
        std::optional<std::string> nextUri = std::nullopt;  // NextAVTransportURI
    };

    explicit MediaControl(QObject *parent = nullptr);
    explicit MediaControl(FollowTiming timing, QObject *parent = nullptr);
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
    // The connected renderer's volume and mute; null for a controller
    // without a way to them.
    [[nodiscard]] virtual RendererVolume *rendererVolume() { return nullptr; }

    // One action each to the current renderer; what goes wrong they print.
    // loadLiveStream is SetAVTransportURI with the live item; play and stop
    // keep the one truth of whether a renderer plays our stream.
    virtual bool loadLiveStream() = 0;
    bool play();
    bool stop();
    [[nodiscard]] bool rendererPlays();

    // PlaybackControl: queued to the playback thread, the caller goes on.
    void playNewStream(const EndingStream &oldStream) override;
    void pauseStream(const EndingStream &audio) override;
    void resumeStream() override;

    // The connected renderer's AVTransport told this, on a UPnP thread.
    // While it is meant to play our stream, a stop of its own (the end of
    // our stream, an error, its media dropped) starts it again after a
    // back-off, a bounded number of times; a Stop, Pause or another URI
    // from another control point leaves it alone as after turnOff.
    void rendererReported(const TransportReport &report);
    // A live stream was served to its announced end, from any thread, to the
    // client at that address. When that is the connected renderer, one that
    // was offered the next stream goes on with it by itself and is offered
    // the one after; any other is started again at once, before it tells it
    // stopped. Another client's end starts nothing.
    void streamRanOut(const std::string &client);
    // A live stream began to go out to the client at that address, from
    // any thread.
    void streamOpened(const std::string &client);
    // A live stream's connection to the client at that address ended before
    // its announced end and the client reads no other, from any thread. A
    // renderer may go on saying it plays (gmediarender, Rygel): when that is
    // the connected renderer, meant to play our stream, and it opens none
    // within reopenWait, it is started again as a stop of its own would be.
    void streamConnectionLost(const std::string &client);

    // The card that is to deliver what the connected renderer takes; it
    // outlives the controller. Without one the card plays as it is.
    void setSourceFormatControl(SourceFormatControl *control) { formatSteering_.setControl(control); }

signals:
    // Emitted on a UPnP thread whenever the registry may have changed. The
    // spelling is the system's own and stays.
    void availableRenderersShanged();

protected:
    // The Play ("Speed" "1") and Stop actions; true when a renderer was current.
    virtual bool sendPlay() = 0;
    virtual bool sendStop() = 0;
    // What came of offering the next stream.
    enum class NextOffer {
        Taken,
        Refused,  // no such action, or a UPnP error that says it cannot: never offered again to that renderer
        // Nothing sent, no answer (time-out, connection refused, unreadable),
        // or 501 "Action Failed" (Kodi's while it starts): offered again later.
        NotNow,
    };
    // SetNextAVTransportURI with what loadLiveStream loaded last, for a
    // hand-over without a gap at the stream's end; waits for the answer. By
    // default no renderer can take it.
    virtual NextOffer offerNextStream() { return NextOffer::Refused; }
    // Whether the current renderer is the peer at that address; true where
    // that cannot be told (no renderer known by address, a host name).
    [[nodiscard]] virtual bool rendererAt(const std::string & /*address*/) { return true; }
    // How far the current renderer says it has played its track (its
    // GetPositionInfo RelTime); waits a few seconds at most for the answer.
    // None where it cannot tell. By default no renderer can.
    [[nodiscard]] virtual std::optional<upnp::TrackTime> askPlayedTime() { return std::nullopt; }
    // The current renderer left the network: it plays nothing of ours now.
    void currentRendererLeft();
    // The subclass's loadLiveStream sent SetAVTransportURI with this URI.
    void liveStreamLoaded(const std::string &uri);
    // connectRenderer made this renderer current (empty: none), before the
    // stream is loaded: a volume set now is there when the sound starts.
    virtual void currentRendererChanged(const QString & /*uuid*/) {}
    // First thing in every subclass's destructor: no sequence runs or
    // starts from then on, while the subclass's actions still exist.
    void endPlayback();
    [[nodiscard]] RendererFormatSteering &formatSteering() { return formatSteering_; }

private:
    using Clock = std::chrono::steady_clock;

    // What the user asked last: nothing yet, a connection, or off.
    enum class Choice { None, Connected, TurnedOff };

    // Why a renderer stopped playing our stream, as far as it tells.
    enum class StopCause { None, Ours, Foreign };

    [[nodiscard]] StopCause judgeLocked(const TransportReport &report, const char *&why);
    // With stateLock_ held; line is what to print once it is released.
    // The next try queued, or the end of them said.
    // waited: what passed since the stop was seen, counted towards the back-off.
    void scheduleRetryLocked(const char *why, std::string &line,
                             std::chrono::milliseconds waited = std::chrono::milliseconds(0));
    // The user's choice respected, as after turnOff.
    void leaveAloneLocked(const char *why, std::string &line);
    // A connection or turn-off asked: a new stream or pause held back gives way.
    void noteUserChoice();
    // How long after the audio's end (a format change, a long silence) the
    // renderer is let play it out: asks the renderer where its address was
    // delivered audio.
    [[nodiscard]] std::chrono::milliseconds holdForOldStream(const EndingStream &oldStream,
                                                             Clock::time_point changedAt);
    void retry(unsigned generation);
    // A Play (a try's or any other) the renderer did not follow with
    // PLAYING within confirmWait: a failed start, tried again.
    void confirmStart(unsigned generation);
    void offerNext(unsigned generation);
    // A renderer that plays on as it did before our Play may tell nothing
    // new (gmediarender, its STOPPED and PLAYING summed up in one event).
    void offerNextIfPlaying(unsigned generation);
    // The live stream loaded and played again on its end, with no Stop.
    void restartAtEnd(unsigned generation);
    // The renderer's connection was lost reopenWait ago, when it had opened
    // that many streams: one opened since, or anything of ours or the
    // user's meanwhile, leaves it be.
    void judgeLostConnection(unsigned generation, unsigned streamsOpened);

    const FollowTiming timing_;
    RendererFormatSteering formatSteering_;
    PlaybackThread playbackThread_;
    std::mutex stateLock_;  // guards the members below; never held while an action runs
    std::condition_variable stateReported_;  // with stateLock_: a renderer told its state
    Choice choice_ = Choice::None;
    // Counts the user's connections and turnOffs, so that a new stream held
    // back for the old one's end gives way to them at once.
    unsigned userChoices_ = 0;
    unsigned audioReturns_ = 0;  // resumeStreams asked: a pause held back gives way
    bool rendererPlays_ = false;  // our Play went out last, no Stop since
    bool pausedForGap_ = false;   // stopped by pauseStream, to play again at resumeStream

    // Following the renderer. A generation ends with every Stop we send and
    // every connection: a try queued in an older one does nothing.
    unsigned generation_ = 0;
    std::string ourUri_;               // what our last SetAVTransportURI carried
    bool uriConfirmed_ = false;        // the renderer reported ourUri_ since
    bool startedSincePlay_ = false;    // the renderer reported PLAYING since our last Play
    std::string knownState_;           // TransportState as last reported
    std::string knownStatus_;          // TransportStatus as last reported
    std::string knownUri_;             // AVTransportURI as last reported
    Clock::time_point playSentAt_{};   // our last Play
    // Our Stop to a renderer we had told to play: a STOPPED within
    // echoWindow is its answer, though a PLAYING told before that Stop took
    // effect may come first. A renderer that sums its changes up (Rygel's
    // LastChange) may never send it: the window bounds the wait.
    bool stopEchoPending_ = false;
    Clock::time_point stopSentAt_{};
    Clock::time_point playingSince_{};  // the renderer's last PLAYING after our Play
    std::optional<Clock::time_point> ranOutAt_;  // a live stream's last end
    unsigned streamsOpened_ = 0;  // by the peer at the current renderer's address
    int triesUsed_ = 0;
    bool retryQueued_ = false;
    // Whether the renderer took SetNextAVTransportURI; unknown until offered.
    std::optional<bool> takesNext_;
    bool nextOffered_ = false;  // an offer went out or is queued since our last Play
    std::string knownNext_;     // NextAVTransportURI as last reported
    bool tellsNext_ = false;    // the renderer reports its NextAVTransportURI
};
