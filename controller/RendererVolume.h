#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

// The connected renderer's volume, in per cent of its range, and its mute,
// as it last told them or the user last set them; and, per renderer UUID,
// the ones the user chose, kept in the settings. A renderer the user never
// set keeps its own volume when it is connected. Any thread; no lock is
// held while an action goes out (docs/threads.md).
class RendererVolume : public QObject {
    Q_OBJECT

public:
    // What reaches the connected renderer's RenderingControl. Each is true
    // when the action went out; the answers come back through the reports.
    class Actions {
    public:
        virtual ~Actions() = default;
        // GetVolume and GetMute.
        virtual bool askVolumeAndMute() = 0;
        virtual bool sendVolume(int percent) = 0;
        virtual bool sendMute(bool muted) = 0;
    };

    // The settings' groups of the user's choices, keyed by the renderer's
    // UUID percent-encoded (a UUID may hold what a settings key may not).
    static constexpr char kVolumeGroup[] = "Renderer volume";
    static constexpr char kMuteGroup[] = "Renderer mute";

    explicit RendererVolume(Actions &actions, QObject *parent = nullptr);

    // The renderer with that UUID became the connected one (empty: none).
    // What the user set for it before is sent, then both values are asked.
    void rendererConnected(const QString &uuid);

    // What the renderer told, answering or on its own (its remote, another
    // control point); ignored unless it is the connected one.
    void volumeReported(const QString &uuid, int percent);
    void muteReported(const QString &uuid, bool muted);

    // The user's: sent to the connected renderer and remembered for it.
    // False, and nothing kept, with no renderer connected or when the action
    // cannot go out. The percentage is clamped to 0..100.
    bool setVolume(int percent);
    bool setMuted(bool muted);

    // The connected renderer's UUID; empty when none.
    [[nodiscard]] QString renderer() const;
    // Unknown until the renderer or the user told.
    [[nodiscard]] std::optional<int> volume() const;
    [[nodiscard]] std::optional<bool> muted() const;

    [[nodiscard]] static std::optional<int> rememberedVolume(const QString &uuid);
    [[nodiscard]] static std::optional<bool> rememberedMute(const QString &uuid);

signals:
    // The renderer, its volume or its mute changed; on any thread.
    void changed();

private:
    Actions &actions_;
    mutable std::mutex lock_;  // guards the members below
    // Not a QString: one shared with the threads that pass it in would be
    // freed by whichever lets go last, inside Qt, where ThreadSanitizer
    // sees no ordering.
    std::string renderer_;
    std::optional<int> volume_;
    std::optional<bool> muted_;
};
