// Shared main of the test executables: a Qt application object (for the
// application directory) and settings kept in a temporary place, never the
// user's own.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/PrivateSettings.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return testsupport::runTestsWithPrivateSettings();
}
