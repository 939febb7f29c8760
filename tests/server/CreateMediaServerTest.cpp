#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QSettings>
#include <QUuid>

#include "server/CreateMediaServer.h"
#include "tests/support/StdoutCapture.h"

namespace {

// Each call makes a new QSettings object. Objects with the same organization and application names
// see each other's changes within the process, so a value set here is visible to the tested code
// at once.
QSettings settings() { return QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")); }

TEST(MakerWebAddress, SettingWithOurDefault) {
    settings().remove(QStringLiteral("MakerWebAddress"));
    EXPECT_EQ(makerWebAddress(), QStringLiteral("http://www.halvern.example/veltrane/"));
    settings().setValue(QStringLiteral("MakerWebAddress"), QStringLiteral("https://maker.example/"));
    EXPECT_EQ(makerWebAddress(), QStringLiteral("https://maker.example/"));
    settings().remove(QStringLiteral("MakerWebAddress"));
}

// A fixed port for a firewall; anything but a port is said and gives any free one.
TEST(PortSetting, APortOrAnyFreeOneWithALineForABadValue) {
    const struct {
        const char *stored;  // null: unset
        std::uint16_t port;
        bool said;
    } cases[] = {
        {nullptr, 0, false}, {"", 0, false},       {"0", 0, false},     {"8200", 8200, false},
        {" 49152 ", 49152, false}, {"65535", 65535, false}, {"65536", 0, true}, {"-1", 0, true},
        {"http", 0, true},   {"80x", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "unset");
        if (c.stored)
            settings().setValue(kHttpPortKey, QString::fromLatin1(c.stored));
        else
            settings().remove(kHttpPortKey);
        StdoutCapture out;
        EXPECT_EQ(portSetting(kHttpPortKey), c.port);
        const std::string printed = out.finish();
        if (c.said)
            EXPECT_EQ(printed, "The setting HttpPort (" + QString::fromLatin1(c.stored).trimmed().toStdString() +
                                   ") is not a port from 1 to 65535: any free port is used\n");
        else
            EXPECT_EQ(printed, "");
    }
    settings().remove(kHttpPortKey);
}

// The length check is needed because QUuid also accepts the form in braces, which has 38
// characters.
bool isStandardUuid(const std::string &uuid) {
    return uuid.size() == 36 && !QUuid::fromString(QString::fromStdString(uuid)).isNull();
}

TEST(MediaServerUuid, MadeOnceAndKeptInTheSettings) {
    settings().remove(kMediaServerUdnKey);
    const std::string made = mediaServerUuid();
    EXPECT_TRUE(isStandardUuid(made)) << made;
    // The setting holds the "uuid:" prefix; the function returns the value without it.
    EXPECT_EQ(settings().value(kMediaServerUdnKey).toString().toStdString(), "uuid:" + made);
    EXPECT_EQ(mediaServerUuid(), made) << "the same identity on every later start";
    settings().remove(kMediaServerUdnKey);
    EXPECT_NE(mediaServerUuid(), made) << "another user or machine gets another one";
}

TEST(MediaServerUuid, ASettingThatIsNoStandardUdnIsReplaced) {
    // In turn: no UUID at all, a prefix without a UUID, a UUID without the prefix, one in braces,
    // and one whose last group has 10 digits in place of 12.
    for (const char *stored : {"Veltrane", "uuid:Veltrane", "6a1e0000-7e57-4000-8000-0000000000b1",
                               "uuid:{6a1e0000-7e57-4000-8000-0000000000b1}", "uuid:6a1e0000-7e57-4000-8000-0000000000"}) {
        settings().setValue(kMediaServerUdnKey, QString::fromLatin1(stored));
        const std::string uuid = mediaServerUuid();
        EXPECT_TRUE(isStandardUuid(uuid)) << stored << " gave " << uuid;
        EXPECT_EQ(settings().value(kMediaServerUdnKey).toString().toStdString(), "uuid:" + uuid) << stored;
    }
    // Upper case is accepted as valid, but the returned UUID is in lower case.
    settings().setValue(kMediaServerUdnKey, QStringLiteral("uuid:6A1E0000-7E57-4000-8000-0000000000B1"));
    EXPECT_EQ(mediaServerUuid(), "6a1e0000-7e57-4000-8000-0000000000b1") << "a standard one is kept";
    settings().remove(kMediaServerUdnKey);
}

// The test runs from a private copy of its executable (run-isolated.sh).
TEST(ProgramDataDirectory, BesideTheExecutableInABuildTreeElseTheInstalledShareDirectory) {
    const std::filesystem::path beside = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path buildTree = beside / "share" / "veltrane";
    // The first expectation only holds while no such directory exists; the clean-up at the end
    // restores this for the next run.
    ASSERT_FALSE(std::filesystem::exists(buildTree));
    // Normalizing folds the "..": an executable in /t/bin gives /t/share/veltrane.
    EXPECT_EQ(programDataDirectory(), (beside / ".." / "share" / "veltrane").lexically_normal().string())
        << "without a placeholder anywhere, the installed place";

    std::filesystem::create_directories(buildTree);
    std::ofstream(buildTree / "Halvern Stream.wav") << "RIFF";
    EXPECT_EQ(programDataDirectory(), buildTree.string());
    std::filesystem::remove_all(beside / "share");
}

}  // namespace
