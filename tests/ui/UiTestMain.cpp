// Main of the widget tests: like the shared test main, but with a widget
// application, drawn off screen unless the caller chose a platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/PrivateSettings.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return testsupport::runTestsWithPrivateSettings();
}
