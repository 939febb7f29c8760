#include <gtest/gtest.h>

#include <QSettings>

#include "server/CreateMediaServer.h"

namespace {

TEST(MakerWebAddress, SettingWithOurDefault) {
    QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"));
    settings.remove(QStringLiteral("MakerWebAddress"));
    EXPECT_EQ(makerWebAddress(), QStringLiteral("http://www.halvern.example/veltrane/"));
    settings.setValue(QStringLiteral("MakerWebAddress"), QStringLiteral("https://maker.example/"));
    settings.sync();
    EXPECT_EQ(makerWebAddress(), QStringLiteral("https://maker.example/"));
    settings.remove(QStringLiteral("MakerWebAddress"));
}

}  // namespace
