#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace testsupport {

// Runs the tests with the settings store in a temporary folder, never the
// user's own. Every test main calls it once its application object exists.
[[nodiscard]] inline int runTestsWithPrivateSettings() {
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    return RUN_ALL_TESTS();
}

}  // namespace testsupport
