/*
 * Tests the single-instance check with real processes: each one is this same executable started
 * with a role argument, and it prints what it saw. A holder keeps the instance alive until its
 * input is closed, while probes start, report and end. Tests first wait for the holder's line,
 * because only then is its state settled, and then start probes beside it. The name of the
 * instance is also compared directly through instanceName.
 */
#include "app/SingleApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace {

// Limit for a single wait, not for a whole test.
constexpr int kProcessTimeoutMs = 10000;

// Another process of this executable playing the given part (InstanceRoles.h),
// in the environment given.
std::unique_ptr<QProcess> startRole(const QString &role,
                                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    // QProcess kills a process that still runs when it is destroyed, so a test that stops early
    // leaves no holder behind.
    auto process = std::make_unique<QProcess>();
    // Errors of the child go straight to the test's own error output, which keeps its standard
    // output for the report alone.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setProcessEnvironment(environment);
    process->start(QCoreApplication::applicationFilePath(), {role});
    EXPECT_TRUE(process->waitForStarted(kProcessTimeoutMs)) << role.toStdString();
    return process;
}

// Waits until a complete line has arrived. When a wait times out or the process ends, it returns
// what there is, perhaps nothing, and the caller's comparison fails.
QString firstLine(QProcess &process) {
    while (!process.canReadLine() && process.waitForReadyRead(kProcessTimeoutMs)) {
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// What a new instance sees: "first" or "running".
QString probe(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    const std::unique_ptr<QProcess> process = startRole("--instance-probe", environment);
    // Reading after the process has ended gets its whole output in one go.
    EXPECT_TRUE(process->waitForFinished(kProcessTimeoutMs));
    EXPECT_EQ(process->exitCode(), 0);
    return QString::fromUtf8(process->readAllStandardOutput()).trimmed();
}

// Closing the channel is the end of input that makes the holder quit its loop with code 0. Without
// it the process would wait on and waitForFinished would time out.
void endHolder(QProcess &holder) {
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(kProcessTimeoutMs));
    EXPECT_EQ(holder.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(holder.exitCode(), 0);
}

TEST(SingleApplication, LaterInstancesSeeTheFirstAndLeaveItAlone) {
    const std::unique_ptr<QProcess> first = startRole("--instance-hold");
    ASSERT_EQ(firstLine(*first), "first");

    EXPECT_EQ(probe(), "running");
    // The second probe shows that the first one, on ending, did not take the name away from the
    // holder.
    EXPECT_EQ(probe(), "running");
    EXPECT_EQ(first->state(), QProcess::Running);

    endHolder(*first);
    // The first line was already read, so anything left would have been printed while the probes
    // ran.
    EXPECT_EQ(first->readAllStandardOutput(), "") << "the first instance reacted to the others";
    EXPECT_EQ(probe(), "first");
}

// Sessions of one user differ in their runtime and temporary directories;
// the instance is the user's all the same.
TEST(SingleApplication, AnotherSessionsEnvironmentSeesTheFirstAllTheSame) {
    const QTemporaryDir otherRuntime;
    ASSERT_TRUE(otherRuntime.isValid());
    const std::unique_ptr<QProcess> first = startRole("--instance-hold");
    ASSERT_EQ(firstLine(*first), "first");

    // Each row changes one variable for the probe only; the holder keeps the environment of the
    // test.
    const struct {
        const char *variable;
        QString value;  // empty: unset
    } sessions[] = {{"XDG_RUNTIME_DIR", otherRuntime.path()}, {"XDG_RUNTIME_DIR", {}}, {"TMPDIR", otherRuntime.path()}};
    for (const auto &session : sessions) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (session.value.isEmpty())
            environment.remove(session.variable);
        else
            environment.insert(session.variable, session.value);
        EXPECT_EQ(probe(environment), "running") << session.variable << "=" << session.value.toStdString();
    }
    endHolder(*first);
}

// Compares names without starting processes: another path must give another name, and the same
// path the same name again.
TEST(SingleApplication, InstancesOfAnotherExecutableDoNotCount) {
    const QString own = instanceName(QCoreApplication::applicationFilePath());
    EXPECT_NE(own, instanceName(QCoreApplication::applicationFilePath() + ".other"));
    EXPECT_EQ(own, instanceName(QCoreApplication::applicationFilePath())) << "the name depends on the path alone";
}

TEST(SingleApplication, ACrashedInstanceLeavesNothingThatStopsTheNext) {
    const std::unique_ptr<QProcess> crashed = startRole("--instance-crash");
    // The crash has to be over before the next instance starts, or the probe could meet a live
    // process.
    ASSERT_TRUE(crashed->waitForFinished(kProcessTimeoutMs));
    ASSERT_EQ(crashed->readAllStandardOutput().trimmed(), "first");

    // The first probe follows the crash, the second follows a probe that ended normally; neither
    // may find a leftover.
    EXPECT_EQ(probe(), "first");
    EXPECT_EQ(probe(), "first") << "the instance before ended cleanly";
}

// Another user holding our name is no instance of ours: the program starts.
TEST(SingleApplication, ANameHeldByAnotherUserDoesNotKeepUsFromStarting) {
    // The squatter switches to another user, which takes root, so the test is skipped for others.
    if (getuid() != 0)
        GTEST_SKIP() << "taking the name as another user needs root";
    const std::unique_ptr<QProcess> squatter = startRole("--instance-squat");
    ASSERT_EQ(firstLine(*squatter), "squatting");
    EXPECT_EQ(probe(), "first");
    endHolder(*squatter);
}

}  // namespace
