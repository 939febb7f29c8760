/*
 * Base fixture that opens an emulated platform before each test, on a socket in a directory
 * belonging to that test alone, and looks up default endpoints through it.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QTemporaryDir>

#include "audio/emulated/EmulatedPlatform.h"

// A fresh emulated platform whose card listens in a temporary directory.
class EmulatedPlatformTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::string error;
        ASSERT_EQ(audio::EmulatedPlatform::open(socketPath(), platform_, error), audio::kOk) << error;
    }

    [[nodiscard]] std::string socketPath() const { return dir_.filePath("card.sock").toStdString(); }

    // The id of the default endpoint, or "none".
    [[nodiscard]] std::string defaultId(audio::DataFlow flow, audio::Role role) const {
        std::shared_ptr<audio::DeviceEnumerator> enumerator;
        std::shared_ptr<audio::Endpoint> endpoint;
        // Stays "none" when the enumerator or the default endpoint cannot be had, so tests can
        // compare one string in either case.
        std::string id = "none";
        if (audio::succeeded(platform_->createDeviceEnumerator(enumerator)) &&
            audio::succeeded(enumerator->getDefaultAudioEndpoint(flow, role, endpoint)))
            (void)endpoint->getId(id);
        return id;
    }

    // Declared before platform_ and therefore destroyed after it: the socket's directory is still
    // there when the fixture drops its platform.
    QTemporaryDir dir_;
    std::shared_ptr<audio::EmulatedPlatform> platform_;
};
