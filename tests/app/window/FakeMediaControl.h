#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QMap>
#include <QString>

#include "controller/MediaControl.h"
#include "controller/RendererVolume.h"

// What the window and the parts around it did, in order, from any thread.
class CallLog {
public:
    void add(std::string entry) {
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    [[nodiscard]] std::vector<std::string> entries() const {
        const std::lock_guard lock(mutex_);
        return entries_;
    }
    // The entries added since the last call.
    [[nodiscard]] std::vector<std::string> takeNew() {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> fresh(entries_.begin() + static_cast<std::ptrdiff_t>(taken_), entries_.end());
        taken_ = entries_.size();
        return fresh;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::size_t taken_ = 0;
};

using Renderers = QMap<QString, QString>;  // UUID -> friendly name

// The media controller as the window sees it: a registry the test changes
// and announces from a thread of its own, like the UPnP library does, and a
// record of every request that reaches the renderer's side ("stop", "select
// <uuid>", "load", "play", "own server", "ready", "controller deleted").
// The playback sequences are the controller's own, of MediaControl. The
// volume's actions go to a log of their own ("ask", "volume <percent>",
// "mute on", "mute off"); the renderer's answers are the test's to give.
class FakeMediaControl : public MediaControl, private RendererVolume::Actions {
public:
    FakeMediaControl(std::shared_ptr<CallLog> log, Renderers renderers)
        : log_(std::move(log)), renderers_(std::move(renderers)) {}
    ~FakeMediaControl() override {
        endPlayback();
        log_->add("controller deleted" + whenDeleted());
    }

    // Said in the log's entry for the deletion, to show what was still there.
    std::function<std::string()> whenDeleted = [] { return std::string(); };

    [[nodiscard]] Renderers availableRenderers() override {
        const std::lock_guard lock(mutex_);
        return renderers_;
    }
    bool selectRenderer(const QString &uuid) override {
        log_->add("select " + uuid.toStdString());
        const std::lock_guard lock(mutex_);
        current_ = renderers_.contains(uuid) ? uuid : QString();
        return !current_.isEmpty();
    }
    void setReady(bool ready) override {
        log_->add(ready ? "ready" : "not ready");
        ready_ = ready;
    }
    bool selectOwnMediaServer() override {
        log_->add("own server");
        return true;
    }
    // Asked by the capture thread all the time: not logged.
    [[nodiscard]] bool isReady() const override { return ready_; }
    [[nodiscard]] QString connectedRenderer() override {
        const std::lock_guard lock(mutex_);
        return current_;
    }
    bool loadLiveStream() override { return playbackCall("load"); }
    [[nodiscard]] RendererVolume *rendererVolume() override { return &volume_; }
    const std::shared_ptr<CallLog> volumeCalls = std::make_shared<CallLog>();

    // The registry changes without a word; announce() tells. The current
    // renderer leaving is noticed, as the control point's report would.
    void setRenderers(Renderers renderers) {
        bool currentLeft = false;
        {
            const std::lock_guard lock(mutex_);
            renderers_ = std::move(renderers);
            currentLeft = !current_.isEmpty() && !renderers_.contains(current_);
            if (currentLeft) current_.clear();
        }
        if (currentLeft) {
            currentRendererLeft();
            volume_.rendererConnected({});
        }
    }
    void announce() {
        std::thread upnpThread([this] { emit availableRenderersShanged(); });
        upnpThread.join();
    }

protected:
    void currentRendererChanged(const QString &uuid) override { volume_.rendererConnected(uuid); }
    bool sendStop() override { return playbackCall("stop"); }
    bool sendPlay() override { return playbackCall("play"); }

private:
    bool playbackCall(const char *name) {
        log_->add(name);
        const std::lock_guard lock(mutex_);
        return !current_.isEmpty();
    }

    bool askVolumeAndMute() override { return volumeCall("ask"); }
    bool sendVolume(int percent) override { return volumeCall("volume " + std::to_string(percent)); }
    bool sendMute(bool muted) override { return volumeCall(muted ? "mute on" : "mute off"); }
    bool volumeCall(std::string name) {
        volumeCalls->add(std::move(name));
        const std::lock_guard lock(mutex_);
        return !current_.isEmpty();
    }

    const std::shared_ptr<CallLog> log_;
    RendererVolume volume_{*this};
    std::mutex mutex_;
    Renderers renderers_;
    QString current_;
    std::atomic<bool> ready_{false};
};
