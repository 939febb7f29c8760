#include "app/SingleApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>

#include <memory>
#include <ostream>

namespace {

constexpr int kProcessTimeoutMs = 10000;

// Another process of this executable playing the given part (InstanceRoles.h).
std::unique_ptr<QProcess> startRole(const QString &role) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(), {role});
    EXPECT_TRUE(process->waitForStarted(kProcessTimeoutMs)) << role.toStdString();
    return process;
}

QString firstLine(QProcess &process) {
    while (!process.canReadLine() && process.waitForReadyRead(kProcessTimeoutMs)) {
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// What a new instance sees: "first" or "running".
QString probe() {
    const std::unique_ptr<QProcess> process = startRole("--instance-probe");
    EXPECT_TRUE(process->waitForFinished(kProcessTimeoutMs));
    EXPECT_EQ(process->exitCode(), 0);
    return QString::fromUtf8(process->readAllStandardOutput()).trimmed();
}

InstanceNames ownNames() { return instanceNames(QCoreApplication::applicationFilePath()); }

TEST(SingleApplication, LaterInstancesSeeTheFirstAndLeaveItAlone) {
    const std::unique_ptr<QProcess> first = startRole("--instance-hold");
    ASSERT_EQ(firstLine(*first), "first");

    EXPECT_EQ(probe(), "running");
    EXPECT_EQ(probe(), "running");
    EXPECT_EQ(first->state(), QProcess::Running);

    first->closeWriteChannel();
    ASSERT_TRUE(first->waitForFinished(kProcessTimeoutMs));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(first->readAllStandardOutput(), "") << "the first instance reacted to the others";

    EXPECT_EQ(probe(), "first");
    EXPECT_FALSE(QFile::exists(ownNames().server)) << "a clean exit leaves no socket behind";
}

TEST(SingleApplication, InstancesOfAnotherExecutableDoNotCount) {
    const InstanceNames own = ownNames();
    const InstanceNames other = instanceNames(QCoreApplication::applicationFilePath() + ".other");
    EXPECT_NE(own.server, other.server);
    EXPECT_NE(own.lockFile, other.lockFile);
    EXPECT_EQ(own.server, ownNames().server) << "the names depend on the path alone";
}

struct CrashCase {
    const char *role;
    QString (*leftover)();  // the file the crash leaves behind
};

std::ostream &operator<<(std::ostream &out, const CrashCase &crash) { return out << crash.role; }

class CrashedInstance : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashedInstance, IsRecoveredByTheNextStart) {
    const std::unique_ptr<QProcess> crashed = startRole(GetParam().role);
    ASSERT_TRUE(crashed->waitForFinished(kProcessTimeoutMs));
    ASSERT_TRUE(QFile::exists(GetParam().leftover()));

    EXPECT_EQ(probe(), "first");
    EXPECT_EQ(probe(), "first") << "the recovering instance cleaned up after itself";
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, CrashedInstance,
    testing::Values(CrashCase{"--instance-crash", [] { return ownNames().server; }},
                    CrashCase{"--lock-crash", [] { return ownNames().lockFile; }}));

}  // namespace
