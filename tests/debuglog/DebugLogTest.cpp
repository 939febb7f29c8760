/*
 * Checks how log messages turn into records, what reaches the console and the file, and that
 * threads don't mix their records. Each writer test works in a temporary directory with fixed
 * times, so file contents can be compared byte for byte. Console output is captured before the
 * writes and read through consoleWritten, which has to wait for the thread that writes the lines.
 * The last test uses the global debugLog, whose time is not fixed, and so looks for just part of
 * the record.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "debuglog/ConsoleLines.h"
#include "debuglog/DebugLog.h"

namespace {

QDateTime at(int hour, int minute, int second, int ms) {
    return QDateTime(QDate(2013, 5, 7), QTime(hour, minute, second, ms));
}

// What the console got: its lines are queued and written by a thread of their own.
std::string consoleWritten() {
    // Flushed before the capture is read, or queued lines would be missing. Reading ends the
    // capture, so each call needs a CaptureStdout before it.
    ConsoleLines::instance().flush();
    return testing::internal::GetCapturedStdout();
}

QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(DebugLogRecord, IsQuotedWithTwelveHourTime) {
    struct Case {
        const char *message;
        QDateTime when;
        const char *record;
    };
    // The edges of the 12-hour clock: 0:30 is 12:30 AM, 12:30 stays 12:30 PM and 15:04 becomes
    // 03:04 PM. Quotes in a message are kept as they are.
    const Case cases[] = {
        {"abc", at(15, 4, 5, 678), "\"\n2013-05-07 03:04:05.678 PM - abc\" "},
        {"midnight", at(0, 30, 0, 0), "\"\n2013-05-07 12:30:00.000 AM - midnight\" "},
        {"noon", at(12, 30, 0, 0), "\"\n2013-05-07 12:30:00.000 PM - noon\" "},
        {"morning", at(9, 0, 0, 7), "\"\n2013-05-07 09:00:00.007 AM - morning\" "},
        {"", at(23, 59, 59, 999), "\"\n2013-05-07 11:59:59.999 PM - \" "},
        {"say \"hi\"", at(1, 2, 3, 4), "\"\n2013-05-07 01:02:03.004 AM - say \"hi\"\" "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(debugLogRecord(QString::fromUtf8(c.message), c.when), QByteArray(c.record));
    }
}

TEST(DebugLogWriter, FirstWriteTruncatesThenRecordsAppend) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/debugOutput.txt";
    {
        // Old content makes the truncation visible; the block closes the file before the writer
        // opens it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("left by the previous run\n");
    }
    DebugLogWriter writer(dir.path());
    testing::internal::CaptureStdout();
    writer.write("one", at(10, 0, 0, 1));
    writer.write("two", at(10, 0, 0, 1));  // same millisecond: two records all the same
    EXPECT_EQ(consoleWritten(),
              "one\nDebug file path " + dir.path().toStdString() + "/debugOutput.txt\ntwo\n");
    EXPECT_EQ(contentsOf(path),
              "\"\n2013-05-07 10:00:00.001 AM - one\" \"\n2013-05-07 10:00:00.001 AM - two\" ");
}

TEST(DebugLogWriter, UnopenableFileLeavesOnlyConsoleLinesAndRetriesSaysWhereOnce) {
    QTemporaryDir dir;
    const QString missing = dir.path() + "/not-there";
    DebugLogWriter writer(missing);
    const std::string pathLine = "Debug file path " + missing.toStdString() + "/debugOutput.txt\n";
    testing::internal::CaptureStdout();
    writer.write("first", at(1, 0, 0, 0));
    writer.write("second", at(1, 0, 0, 0));
    EXPECT_EQ(consoleWritten(), "first\n" + pathLine + "second\n");

    ASSERT_TRUE(QDir().mkpath(missing));  // the directory appears: the next call succeeds
    testing::internal::CaptureStdout();
    writer.write("third", at(1, 0, 0, 0));
    // No path line this time, though the file opens only now: it was told at the first write.
    EXPECT_EQ(consoleWritten(), "third\n");
    EXPECT_EQ(contentsOf(missing + "/debugOutput.txt"), "\"\n2013-05-07 01:00:00.000 AM - third\" ");
}

// Run under ThreadSanitizer too (the tsan preset).
TEST(DebugLogWriter, ConcurrentRecordsAreNeverInterleaved) {
    QTemporaryDir dir;
    DebugLogWriter writer(dir.path());
    constexpr int kThreads = 4;
    constexpr int kRecords = 50;
    const QDateTime when = at(2, 0, 0, 0);  // Qt's time zone code is not ours to race-check
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRecords; ++r) {
                writer.write(QString("thread %1 record %2 ").arg(t).arg(r).repeated(20), when);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    (void)consoleWritten();

    const QByteArray text = contentsOf(dir.path() + "/debugOutput.txt");
    const QList<QByteArray> records = text.split('\n');
    // Each record begins with a quote and a line break, so splitting gives the first quote alone
    // and then one piece per record: 4 times 50 plus 1 is 201.
    ASSERT_EQ(records.size(), kThreads * kRecords + 1);
    EXPECT_EQ(records.first(), "\"");
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QByteArray &record = records[i];
        // The date, time, AM and dash take 29 characters; the message starts after them.
        const QByteArray message = record.mid(29, record.size() - 29 - 2);
        EXPECT_TRUE(record.startsWith("2013-05-07 02:00:00.000 AM - ")) << record.toStdString();
        // The message repeats its text 20 times, so another count means that two records ran into
        // each other.
        EXPECT_EQ(message.count("thread"), 20) << record.toStdString();
    }
}

TEST(DebugLog, WritesBesideTheExecutable) {
    testing::internal::CaptureStdout();
    debugLog("beside the executable");
    const std::string console = consoleWritten();
    // 21 letters and spaces plus the line break; a path line may follow.
    EXPECT_EQ(console.substr(0, 22), "beside the executable\n");
    EXPECT_TRUE(contentsOf(QCoreApplication::applicationDirPath() + "/debugOutput.txt")
                    .contains(" - beside the executable\" "));
}
