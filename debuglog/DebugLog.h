#pragma once

#include <memory>

#include <QDateTime>
#include <QFile>
#include <mutex>
#include <QString>

// Writes a diagnostic line to standard output and appends a time-stamped
// record to "debugOutput.txt" in debugLogDirectory(). Safe from any thread;
// never fails towards the caller.
void debugLog(QString message);

// What one call adds to the file: the record is quoted, and the quote that
// closes it is followed by a space, so every file starts with a lone quote.
[[nodiscard]] QByteArray debugLogRecord(const QString &message, const QDateTime &when);

// Beside the executable when that folder is writable (a build tree) and not
// the installed program's (root may write there), else
// $XDG_STATE_HOME/Halvern/Veltrane (~/.local/state/...), made if missing.
[[nodiscard]] QString debugLogDirectory();

// The machinery behind debugLog, for one directory. The file is opened by the
// first write (truncating what an earlier run left) and stays open; a failed
// open is retried on every later write, the path line printed only once. One
// mutex covers a whole write (docs/threads.md).
class DebugLogWriter {
public:
    explicit DebugLogWriter(QString directory);

    void write(const QString &message, const QDateTime &when);

private:
    std::mutex mutex_;
    const QString directory_;
    std::unique_ptr<QFile> file_;
    bool pathShown_ = false;
};
