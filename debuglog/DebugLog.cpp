#include "debuglog/DebugLog.h"

#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "debuglog/ConsoleLines.h"


namespace {
const QString kFileName = QStringLiteral("/debugOutput.txt");
}

QByteArray debugLogRecord(const QString &message, const QDateTime &when) {
    const QString text = QLatin1Char('\n') + when.toString(QStringLiteral("yyyy-MM-dd")) +
                         QLatin1Char(' ') + when.toString(QStringLiteral("hh:mm:ss.zzz AP")) +
                         QStringLiteral(" - ") + message;
    return '"' + text.toLocal8Bit() + "\" ";
}

QString debugLogDirectory() {
    QString beside = QCoreApplication::applicationDirPath();
    const QFileInfo besideInfo(beside);
    if (besideInfo.isWritable() &&
        besideInfo.canonicalFilePath() != QFileInfo(QStringLiteral(VELTRANE_INSTALLED_BINDIR)).canonicalFilePath())
        return beside;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))  // unset, empty or relative: the XDG default
        state = QDir::homePath() + QStringLiteral("/.local/state");
    QString directory = state + QStringLiteral("/Halvern/Veltrane");
    // Failing, the writer says where it tried and goes on with the console.
    (void)QDir().mkpath(directory);
    return directory;
}

DebugLogWriter::DebugLogWriter(QString directory) : directory_(std::move(directory)) {}

void DebugLogWriter::write(const QString &message, const QDateTime &when) {
    std::lock_guard lock(mutex_);
    // Queued: a blocked console must not hold the thread that logs, a
    // stream's among them.
    ConsoleLines &console = ConsoleLines::instance();
    console.post(message.toStdString() + '\n');
    if (!file_) {
        file_ = std::make_unique<QFile>(directory_ + kFileName);
        if (!pathShown_) {
            console.post("Debug file path " + directory_.toStdString() + kFileName.toStdString() + '\n');
            pathShown_ = true;
        }
        // Write-only without append truncates: every run starts a new file.
        if (!file_->open(QIODevice::WriteOnly | QIODevice::Text)) {
            file_.reset();
        }
    }
    if (file_) {
        file_->write(debugLogRecord(message, when));
        file_->flush();  // each record is on disk when the call returns
    }
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface takes the message by value
void debugLog(QString message) {
    static DebugLogWriter writer(debugLogDirectory());
    writer.write(message, QDateTime::currentDateTime());
}
