#pragma once

#include <memory>
#include <string>

#include <QTemporaryDir>

#include "audio/emulated/EmulatedPlatform.h"
#include "tests/app/window/WindowFixture.h"

// The window on an emulated sound card of the test's own, so that the test
// sees the default playback device the window switches and restores.
class EmulatedCardWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        std::string error;
        ASSERT_EQ(audio::EmulatedPlatform::open(dir.filePath("card.sock").toStdString(), card, error), audio::kOk)
            << error;
        platform = card;
    }

    // The id of the default playback device of a role, or "none".
    [[nodiscard]] std::string defaultPlayback(audio::Role role = audio::Role::Multimedia) const {
        std::shared_ptr<audio::DeviceEnumerator> enumerator;
        std::shared_ptr<audio::Endpoint> endpoint;
        std::string id = "none";
        if (audio::succeeded(card->createDeviceEnumerator(enumerator)) &&
            audio::succeeded(enumerator->getDefaultAudioEndpoint(audio::DataFlow::Render, role, endpoint)))
            (void)endpoint->getId(id);
        return id;
    }

    QTemporaryDir dir;
    std::shared_ptr<audio::EmulatedPlatform> card;
};
