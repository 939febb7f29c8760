// Main of the application shell tests: a widget application drawn off
// screen, or one of the parts a second process of this executable plays for
// the single-instance tests.
#include "tests/app/InstanceRoles.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/PrivateSettings.h"

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const std::optional<int> status = runInstanceRole(argc, argv))
        return *status;

    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return testsupport::runTestsWithPrivateSettings();
}
