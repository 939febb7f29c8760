#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QSettings>

#include "app/QtServerDemo.h"
#include "tests/app/window/FakeMediaControl.h"
#include "tests/app/window/MessageBoxCloser.h"
#include "ui/RenderListManager.h"
#include "ui/renderSelector.h"

// How the network looks when the window starts.
struct StartConditions {
    Renderers renderers;
    std::optional<QString> lastRenderer;  // the setting; absent when empty
    upnp::Result controlPointStart = upnp::kSuccess;
};

// The main window started against the controller double. The media server
// and control point stages only say that they ran ("media server", "control
// point" in the log and, in brackets, on standard output); subclasses may
// give them more to do.
class WindowTest : public testing::Test {
protected:
    void SetUp() override { QSettings("Halvern", "Veltrane").remove(QtServerDemo::kLastRendererKey); }

    void TearDown() override {
        window.reset();
        EXPECT_EQ(boxes.takeTexts(), QStringList()) << "a message box nobody expected";
    }

    void start(const StartConditions &conditions) {
        if (conditions.lastRenderer)
            QSettings("Halvern", "Veltrane").setValue(QtServerDemo::kLastRendererKey, *conditions.lastRenderer);
        MainWindowServices services;
        services.platform = platform;
        services.createMediaServer = [this](upnp::Host &host) {
            log->add("media server");
            std::printf("[media server]\n");
            return startMediaServer(host);
        };
        services.startControlPoint = [this, conditions](upnp::Host &host, std::unique_ptr<MediaControl> &created) {
            log->add("control point");
            std::printf("[control point]\n");
            auto fake = std::make_unique<FakeMediaControl>(log, conditions.renderers);
            controller = fake.get();
            created = std::move(fake);
            const upnp::Result hostStart = startControlPoint(host);
            return upnp::succeeded(hostStart) ? conditions.controlPointStart : hostStart;
        };
        window = std::make_unique<QtServerDemo>(std::move(services));
        rows = window->findChild<RenderListManager *>();
        ASSERT_NE(rows, nullptr);
    }

    // What the stages do with their host beyond saying that they ran.
    virtual upnp::Result startMediaServer(upnp::Host &) { return upnp::kSuccess; }
    virtual upnp::Result startControlPoint(upnp::Host &) { return upnp::kSuccess; }

    // The registry changes and the controller says so from another thread;
    // the window hears it through its event loop.
    void registryChangesTo(Renderers renderers) {
        controller->setRenderers(std::move(renderers));
        controller->announce();
        QCoreApplication::sendPostedEvents();
    }

    [[nodiscard]] std::vector<int> tickedRows() const {
        std::vector<int> ticked;
        const QList<renderSelector *> all = window->findChildren<renderSelector *>();
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i)->findChild<QCheckBox *>("chkboxSelected")->isChecked())
                ticked.push_back(i);
        }
        return ticked;
    }

    [[nodiscard]] static QString lastRendererSetting() {
        return QSettings("Halvern", "Veltrane").value(QtServerDemo::kLastRendererKey, "<absent>").toString();
    }

    std::shared_ptr<audio::Platform> platform;  // none: no default switch, no capture
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    MessageBoxCloser boxes;
    FakeMediaControl *controller = nullptr;  // owned by the window
    std::unique_ptr<QtServerDemo> window;
    RenderListManager *rows = nullptr;
};

using Calls = std::vector<std::string>;

// One connection as the controller sees it.
inline Calls connection(const std::string &uuid) { return {"stop", "select " + uuid, "load", "play"}; }

inline Calls operator+(Calls first, const Calls &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
