#include "stream/LiveStream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include <QSettings>

#include "debuglog/DebugLog.h"
#include "stream/ConsoleLines.h"
#include "stream/SharedAudioBuffer.h"
#include "stream/WavHeader.h"

namespace {

int nextInstanceNumber() {
    static std::atomic<int> count{0};
    return ++count;
}

std::mutex dumpPathLock;
QString dumpPath;  // guarded by dumpPathLock

std::FILE *openDump() {
    QString path;
    {
        std::lock_guard lock(dumpPathLock);
        path = dumpPath;
    }
    // An endless stream would fill the disk: dump only when asked to.
    return path.isEmpty() ? nullptr : std::fopen(path.toLocal8Bit().constData(), "wb");
}

std::mutex runOutLock;
std::function<void()> runOutListener;  // guarded by runOutLock, held while it runs

// The header and the data it announces.
std::uint64_t streamSize() {
    return static_cast<std::uint64_t>(announcedDataLength()) + static_cast<std::uint64_t>(WavHeader::kSize);
}

QString threadRecord(const char *what, int instance) {
    return QStringLiteral("%1 VAD_LiveStream ,Instance ID is %2 ,Thread ID is %3")
        .arg(QLatin1String(what))
        .arg(instance)
        .arg(static_cast<qint64>(gettid()));
}

}  // namespace

void VAD_LiveStream::readDumpSetting() {
    const QString path = QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"))
                             .value(QStringLiteral("DebugDumpPath"))
                             .toString();
    std::lock_guard lock(dumpPathLock);
    dumpPath = path;
}

void VAD_LiveStream::setRunOutListener(std::function<void()> listener) {
    std::lock_guard lock(runOutLock);
    runOutListener = std::move(listener);
}

VAD_LiveStream::VAD_LiveStream() : VAD_LiveStream(std::unique_lock(readerLock)) {}

// The lock lives as long as this constructor runs.
VAD_LiveStream::VAD_LiveStream(std::unique_lock<std::mutex> /*construction*/)
    : instance_(nextInstanceNumber()), cursor_(audioRing.cursorAtWritePosition()) {
    debugLog(threadRecord("CONSTRUNCTOR CALLED", instance_));  // the system's own spelling: it stays
    dump_.reset(openDump());
}

VAD_LiveStream::~VAD_LiveStream() { debugLog(threadRecord("DESTRUCTOR CALLED", instance_)); }

upnp::Result VAD_LiveStream::Read(void *buffer, std::uint32_t bytesToRead,
                                  std::uint32_t *bytesRead) {
    // Only the start is tested: a read begun before the end is served whole.
    const std::uint64_t size = streamSize();
    if (position_ >= size) {
        if (bytesRead) {
            *bytesRead = 0;
        }
        return upnp::kSuccess;
    }
    ConsoleLines &console = ConsoleLines::instance();
    console.post(" \n VAD_LiveStream::Read, bytes to read =  " + std::to_string(bytesToRead) + "\n");
    if (!buffer) {
        return upnp::kErrorInvalidParameters;
    }
    std::uint32_t delivered = 0;
    if (bytesToRead > 0) {
        delivered = fetch(static_cast<char *>(buffer), bytesToRead);
        position_ += delivered;
        if (position_ >= size) {
            std::lock_guard lock(runOutLock);
            if (runOutListener) runOutListener();
        }
    }
    console.post(" \n VAD_LiveStream::Read  sent " + std::to_string(delivered) + " bytes \n");
    if (delivered == 0) {
        return upnp::kErrorEndOfStream;
    }
    if (bytesRead) {
        *bytesRead = delivered;
    }
    return upnp::kSuccess;
}

// What is ready goes out at once: header bytes with whatever audio is already
// there, or the audio captured so far, waiting only while there is none.
// After a second without anything the count asked for is silence, and
// nothing is consumed.
std::uint32_t VAD_LiveStream::fetch(char *buffer, std::uint32_t count) {
    const QByteArray header = streamHeader.bytes();
    std::uint32_t done = 0;
    if (position_ < static_cast<std::uint64_t>(header.size())) {
        done = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count, static_cast<std::uint64_t>(header.size()) - position_));
        std::memcpy(buffer, header.constData() + position_, done);
    }
    if (done < count) {
        const auto now = AudioRingBuffer::Clock::now();
        const int wanted = static_cast<int>(std::min<std::uint32_t>(count - done, INT_MAX));
        const int got = audioRing.readAvailable(cursor_, buffer + done, wanted,
                                                WavHeader::frameSizeOf(header),
                                                done > 0 ? now : now + AudioRingBuffer::kSilenceWait);
        done += static_cast<std::uint32_t>(got);
        if (done == 0) {
            std::memset(buffer, 0, count);
            done = count;
        }
    }
    if (dump_) {
        // A lost debug copy must not disturb the stream.
        (void)std::fwrite(buffer, 1, done, dump_.get());
    }
    return done;
}

upnp::Result VAD_LiveStream::Seek(std::uint64_t offset) {
    position_ = offset;
    if (dump_) {
        (void)fseeko(dump_.get(), static_cast<off_t>(offset), SEEK_SET);
    }
    debugLog(QStringLiteral("VAD_LiveStream::Seek %1").arg(offset));
    return upnp::kSuccess;
}

upnp::Result VAD_LiveStream::Tell(std::uint64_t &offset) {
    offset = position_;
    debugLog(QStringLiteral("VAD_LiveStream::Tell %1").arg(offset));
    return upnp::kSuccess;
}

upnp::Result VAD_LiveStream::GetSize(std::uint64_t &size) {
    size = streamSize();
    debugLog(QStringLiteral("VAD_LiveStream::GetSize %1").arg(size));
    return upnp::kSuccess;
}

upnp::Result VAD_LiveStream::GetAvailable(std::uint64_t &available) {
    available = streamSize() - position_;  // unsigned: wraps past the end, as callers expect
    debugLog(QStringLiteral("VAD_LiveStream::GetAvailable %1").arg(available));
    return upnp::kSuccess;
}
