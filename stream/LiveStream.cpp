#include "stream/LiveStream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QSettings>

#include "debuglog/DebugLog.h"
#include "debuglog/ConsoleLines.h"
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

// The open streams, oldest first, for their leads and deliveries.
std::mutex openStreamsLock;
std::vector<const VAD_LiveStream *> openStreams;  // guarded by openStreamsLock

std::int64_t steadyNs(AudioRingBuffer::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::mutex runOutLock;
std::function<void(const std::string &)> runOutListener;  // guarded by runOutLock, held while it runs

std::mutex connectionLock;
// Guarded by connectionLock, held while it runs.
std::function<void(const std::string &, VAD_LiveStream::ConnectionEvent)> connectionListener;
std::map<std::string, int> openedStreams;  // by client; guarded by connectionLock

// Where each client's latest stream stands: a client that comes back for the
// bytes after those it got (a renderer whose connection was cut asks again
// with a Range) goes on with the same audio, neither replayed from the run's
// start nor skipped to live.
struct ClientPlace {
    QByteArray header;
    std::uint64_t resets;
    // From this data offset to dataEnd the stream's data bytes were the
    // ring's, one for one (no silence, which the ring does not hold).
    std::uint64_t linearFrom;
    std::uint64_t dataEnd;  // on the frame grid
    AudioRingBuffer::Cursor cursor;  // the ring's place of dataEnd
    AudioRingBuffer::Clock::time_point at;
};
// A renderer's reconnection comes within seconds; a later request is a new start.
constexpr std::chrono::seconds kResumeWindow{30};
std::mutex placesLock;
std::map<std::string, ClientPlace> clientPlaces;  // guarded by placesLock

// Little-endian samples of sampleBytes each, in place, to big-endian.
void reverseSampleBytes(char *bytes, std::uint32_t count, int sampleBytes) {
    if (sampleBytes < 2) {
        return;
    }
    const auto size = static_cast<std::uint32_t>(sampleBytes);
    for (std::uint32_t at = 0; at + size <= count; at += size) {
        std::reverse(bytes + at, bytes + at + size);
    }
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

void VAD_LiveStream::setRunOutListener(std::function<void(const std::string &client)> listener) {
    std::lock_guard lock(runOutLock);
    runOutListener = std::move(listener);
}

void VAD_LiveStream::setConnectionListener(
    std::function<void(const std::string &client, ConnectionEvent event)> listener) {
    std::lock_guard lock(connectionLock);
    connectionListener = std::move(listener);
}

void VAD_LiveStream::noteOpened() {
    opened_ = true;
    std::lock_guard lock(connectionLock);
    ++openedStreams[client_];
    if (connectionListener) connectionListener(client_, ConnectionEvent::Opened);
}

std::optional<std::chrono::milliseconds> VAD_LiveStream::longestLead() {
    const std::int64_t now = steadyNs(AudioRingBuffer::Clock::now());
    std::optional<std::int64_t> furthest;
    std::lock_guard lock(openStreamsLock);
    for (const VAD_LiveStream *stream : openStreams) {
        const std::int64_t at = stream->playedOutAtNs_.load();
        if (at != 0) furthest = std::max(furthest.value_or(at), at);
    }
    if (!furthest) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(std::max(*furthest - now, std::int64_t{0})));
}

std::vector<std::pair<std::string, std::chrono::milliseconds>> VAD_LiveStream::deliveredByClient() {
    std::vector<std::pair<std::string, std::chrono::milliseconds>> delivered;
    std::lock_guard lock(openStreamsLock);
    for (auto stream = openStreams.rbegin(); stream != openStreams.rend(); ++stream) {
        const std::int64_t ns = (*stream)->deliveredNs_.load();
        const std::string &client = (*stream)->client_;
        if (ns == 0 || std::any_of(delivered.begin(), delivered.end(), [&](const auto &d) { return d.first == client; }))
            continue;
        delivered.emplace_back(client, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(ns)));
    }
    return delivered;
}

std::uint64_t VAD_LiveStream::announcedSize(Encoding encoding) {
    const auto data = static_cast<std::uint64_t>(announcedDataLength());
    return encoding == Encoding::Wav ? data + static_cast<std::uint64_t>(WavHeader::kSize) : data;
}

VAD_LiveStream::VAD_LiveStream(Encoding encoding, std::string client)
    : VAD_LiveStream(std::unique_lock(readerLock), encoding, std::move(client)) {}

// The lock lives as long as this constructor runs.
VAD_LiveStream::VAD_LiveStream(std::unique_lock<std::mutex> /*construction*/, Encoding encoding, std::string client)
    : encoding_(encoding),
      client_(std::move(client)),
      instance_(nextInstanceNumber()),
      cursor_(audioRing.cursorForNewReader()),
      dryFrom_(AudioRingBuffer::Clock::now()) {
    debugLog(threadRecord("CONSTRUNCTOR CALLED", instance_));  // the system's own spelling: it stays
    dump_.reset(openDump());
    std::lock_guard lock(openStreamsLock);
    openStreams.push_back(this);
}

VAD_LiveStream::~VAD_LiveStream() {
    {
        std::lock_guard lock(openStreamsLock);
        std::erase(openStreams, this);
    }
    if (opened_) {
        std::lock_guard lock(connectionLock);
        const auto open = openedStreams.find(client_);
        const bool othersOpen = --open->second > 0;
        if (!othersOpen) openedStreams.erase(open);
        // A client that reads another stream (one it opened before closing
        // this) still plays ours.
        if (!othersOpen && position_ < announcedSize(encoding_) && connectionListener)
            connectionListener(client_, ConnectionEvent::Lost);
    }
    debugLog(threadRecord("DESTRUCTOR CALLED", instance_));
}

upnp::Result VAD_LiveStream::Read(void *buffer, std::uint32_t bytesToRead,
                                  std::uint32_t *bytesRead) {
    // Only the start is tested: a read begun before the end is served whole.
    const std::uint64_t size = announcedSize(encoding_);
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
        if (delivered > 0 && !opened_) noteOpened();
        if (position_ >= size) {
            // However far behind live its renderer plays, the next stream
            // takes up the audio where this one left it.
            if (!leftBehind_ && WavHeader::byteRateOf(header_) > 0)
                audioRing.continueRunFrom(cursor_, WavHeader::byteRateOf(header_));
            std::lock_guard lock(runOutLock);
            if (runOutListener) runOutListener(client_);
        }
    }
    notePlace();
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
std::uint32_t VAD_LiveStream::fetch(char *buffer, std::uint32_t count) {
    followFormat();
    const QByteArray &header = header_;
    // The header still tells the format; only the WAV sends it.
    const auto headerSize = encoding_ == Encoding::Wav ? static_cast<std::uint64_t>(header.size()) : 0;
    std::uint32_t done = 0;
    if (position_ < headerSize) {
        done = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, headerSize - position_));
        std::memcpy(buffer, header.constData() + position_, done);
        audioDelivered();  // the silence clock runs from the stream's first bytes
    }
    if (done < count) {
        const std::uint32_t data =
            framedAudio(buffer + done, count - done, position_ + done - headerSize, header, done == 0);
        countDelivered(data);
        done += data;
    }
    if (dump_) {
        // A lost debug copy must not disturb the stream.
        (void)std::fwrite(buffer, 1, done, dump_.get());
    }
    return done;
}

// The count is read before the header: the capture thread publishes a new
// header before it resets the ring, so audio written after that reset never
// reaches a stream that saw the old header.
void VAD_LiveStream::followFormat() {
    if (leftBehind_) return;
    const std::uint64_t resets = audioRing.resetCount();
    const QByteArray published = streamHeader.bytes();
    if (header_.isEmpty() || published == header_) {
        header_ = published;
        resetsSeen_ = resets;
    } else {
        leftBehind_ = true;
    }
}

void VAD_LiveStream::countDelivered(std::uint64_t dataBytes) {
    if (dataBytes == 0) return;
    if (dataDelivered_ == 0) firstDataAt_ = AudioRingBuffer::Clock::now();
    dataDelivered_ += dataBytes;
    const std::uint32_t announced = WavHeader::byteRateOf(header_);
    const std::uint64_t byteRate = announced > 0 ? announced : kUnknownFormatByteRate;
    const auto playedNs = static_cast<std::int64_t>(dataDelivered_ / byteRate * 1'000'000'000ULL +
                                                    dataDelivered_ % byteRate * 1'000'000'000ULL / byteRate);
    // The silence since the last audio plays too, but holds nothing to wait for.
    const std::uint64_t audio = dataDelivered_ - std::min(silenceSent_, dataDelivered_);
    deliveredNs_.store(static_cast<std::int64_t>(audio / byteRate * 1'000'000'000ULL +
                                                 audio % byteRate * 1'000'000'000ULL / byteRate));
    playedOutAtNs_.store(steadyNs(firstDataAt_) + playedNs);
}

// A client resuming at a byte offset decodes byte N of the file as byte N of
// its own frame grid, which starts at the data: a resume inside a frame gets
// that frame's tail. The ring is taken by whole frames only, so the rest of
// a frame cut by the end of a read waits here for the next one.
std::uint32_t VAD_LiveStream::framedAudio(char *buffer, std::uint32_t count, std::uint64_t dataOffset,
                                          const QByteArray &header, bool mayWait) {
    const auto frame = static_cast<std::uint32_t>(std::max(WavHeader::frameSizeOf(header), 1));
    std::uint32_t done = 0;
    if (!frameRest_.empty()) {
        if (frameRestAt_ == dataOffset && frameRest_.size() < frame) {
            done = static_cast<std::uint32_t>(std::min<std::size_t>(count, frameRest_.size()));
            std::memcpy(buffer, frameRest_.data(), done);
            frameRest_.erase(frameRest_.begin(), frameRest_.begin() + done);
            frameRestAt_ += done;
        } else {
            frameRest_.clear();  // a seek, or a new format, left it behind
        }
    }
    const auto inFrame = static_cast<std::uint32_t>((dataOffset + done) % frame);
    if (done < count && inFrame != 0) {
        const std::uint32_t tail = partOfFrame(buffer + done, count - done, inFrame, dataOffset + done, header,
                                               mayWait && done == 0);
        if (tail == 0) return done;
        done += tail;
    }
    const std::uint32_t whole = (count - done) / frame * frame;
    if (whole > 0) {
        const std::uint32_t got = frames(buffer + done, whole, header, mayWait && done == 0);
        done += got;
        if (got < whole) return done;
    }
    if (done < count) {
        done += partOfFrame(buffer + done, count - done, 0, dataOffset + done, header, mayWait && done == 0);
    }
    return done;
}

std::uint32_t VAD_LiveStream::partOfFrame(char *buffer, std::uint32_t count, std::uint32_t from,
                                          std::uint64_t dataOffset, const QByteArray &header, bool mayWait) {
    const auto frame = static_cast<std::uint32_t>(std::max(WavHeader::frameSizeOf(header), 1));
    std::vector<char> whole(frame);
    if (frames(whole.data(), frame, header, mayWait) == 0) return 0;
    const std::uint32_t given = std::min(count, frame - from);
    std::memcpy(buffer, whole.data() + from, given);
    frameRest_.assign(whole.begin() + from + given, whole.end());
    frameRestAt_ = dataOffset + given;
    return given;
}

// Whole frames, count being a multiple of the frame: without waiting, the
// audio that is ready (none perhaps); else audio or silence, at least a frame.
// Big-endian samples are made here, from whole frames, so that a read that
// cuts a frame hands out the reversed bytes of its samples.
std::uint32_t VAD_LiveStream::frames(char *buffer, std::uint32_t count, const QByteArray &header, bool mayWait) {
    std::uint32_t got = 0;
    if (mayWait) {
        got = audioOrSilence(buffer, count, header);
    } else if (!leftBehind_) {
        const int wanted = static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
        got = static_cast<std::uint32_t>(audioRing.readAvailable(cursor_, buffer, wanted,
                                                                 WavHeader::frameSizeOf(header),
                                                                 AudioRingBuffer::Clock::now(), resetsSeen_));
        if (got > 0) audioDelivered();
    }
    if (encoding_ == Encoding::BigEndianPcm) {
        reverseSampleBytes(buffer, got, WavHeader::formatOf(header).sampleSize / 8);
    }
    return got;
}

// The silence is made here, by each reader on its own clock, rather than
// written into the ring: it exists only for time that has passed, so audio
// coming back never waits behind it; it needs no capture thread (none at
// start, none during a stream switch or after capture failed); and the ring
// keeps only the card's audio, its positions and overrun rule unchanged.
// Silence is given in whole frames, as the audio is, so the two stay on one grid.
std::uint32_t VAD_LiveStream::audioOrSilence(char *buffer, std::uint32_t count, const QByteArray &header) {
    using Clock = AudioRingBuffer::Clock;
    const int frameSize = WavHeader::frameSizeOf(header);
    const std::uint64_t frame = static_cast<std::uint64_t>(std::max(frameSize, 1));
    const std::uint32_t announced = WavHeader::byteRateOf(header);
    const std::uint64_t byteRate = announced > 0 ? announced : kUnknownFormatByteRate;
    const std::uint64_t slice =
        std::max<std::uint64_t>(byteRate * static_cast<std::uint64_t>(kSilenceSlice.count()) / 1000 / frame, 1) *
        frame;
    const int wanted = static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
    for (;;) {
        std::uint64_t owed = silenceOwed(Clock::now(), byteRate, frame);
        // The next slice of silence falls due then, unless audio comes first.
        const auto dueUs = static_cast<std::int64_t>((silenceSent_ + slice) * 1'000'000ULL / byteRate + 1);
        const Clock::time_point deadline =
            owed >= slice ? Clock::now()
                          : std::max(dryFrom_ + kSilenceAfter, dryFrom_ + std::chrono::microseconds(dueUs));
        int got = 0;
        if (leftBehind_) {
            std::this_thread::sleep_until(deadline);
        } else {
            got = audioRing.readAvailable(cursor_, buffer, wanted, frameSize, deadline, resetsSeen_);
        }
        if (got > 0) {
            audioDelivered();
            return static_cast<std::uint32_t>(got);
        }
        followFormat();  // the ring may have been reset for another format
        owed = silenceOwed(Clock::now(), byteRate, frame);
        if (owed < slice) {
            continue;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(owed, count));
        std::memset(buffer, 0, n);
        silenceSent_ += n;
        silenceGiven_ = true;
        return n;
    }
}

std::uint64_t VAD_LiveStream::silenceOwed(AudioRingBuffer::Clock::time_point now, std::uint64_t byteRate,
                                          std::uint64_t frameSize) const {
    const auto dry = now - dryFrom_;
    if (dry < kSilenceAfter) {
        return 0;
    }
    const auto dryNs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(dry).count());
    const std::uint64_t due = dryNs / 1000 * byteRate / 1'000'000 / frameSize * frameSize;
    return due > silenceSent_ ? due - silenceSent_ : 0;
}

void VAD_LiveStream::audioDelivered() {
    dryFrom_ = AudioRingBuffer::Clock::now();
    silenceSent_ = 0;
}

std::uint64_t VAD_LiveStream::headerSize() const {
    return encoding_ == Encoding::Wav ? static_cast<std::uint64_t>(WavHeader::kSize) : 0;
}

void VAD_LiveStream::notePlace() {
    if (client_.empty() || header_.isEmpty() || leftBehind_ || position_ < headerSize()) return;
    // A frame cut by the last read was taken from the ring whole.
    const std::uint64_t dataEnd = position_ - headerSize() + frameRest_.size();
    if (silenceGiven_) {
        linearFrom_ = dataEnd;
        silenceGiven_ = false;
    }
    std::lock_guard lock(placesLock);
    clientPlaces.insert_or_assign(client_, ClientPlace{header_, resetsSeen_, linearFrom_, dataEnd, cursor_,
                                                       AudioRingBuffer::Clock::now()});
}

void VAD_LiveStream::resumeWhereClientLeft(std::uint64_t offset) {
    if (client_.empty() || offset <= headerSize()) return;
    const std::uint64_t resets = audioRing.resetCount();
    const QByteArray published = streamHeader.bytes();
    const std::uint64_t data = offset - headerSize();
    std::lock_guard lock(placesLock);
    const auto place = clientPlaces.find(client_);
    if (place == clientPlaces.end()) return;
    const ClientPlace &last = place->second;
    if (AudioRingBuffer::Clock::now() - last.at > kResumeWindow || last.header != published ||
        last.resets != resets || data < last.linearFrom || data > last.dataEnd)
        return;
    const auto frame = static_cast<std::uint64_t>(std::max(WavHeader::frameSizeOf(published), 1));
    const std::uint64_t frameStart = data / frame * frame;
    cursor_ = last.cursor.before(last.dataEnd - frameStart);
    header_ = published;
    resetsSeen_ = resets;
    linearFrom_ = frameStart;
    frameRest_.clear();
    audioDelivered();
    debugLog(QStringLiteral("VAD_LiveStream resumes where the client's last stream was at %1").arg(offset));
}

upnp::Result VAD_LiveStream::Seek(std::uint64_t offset) {
    position_ = offset;
    resumeWhereClientLeft(offset);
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
    size = announcedSize(encoding_);
    debugLog(QStringLiteral("VAD_LiveStream::GetSize %1").arg(size));
    return upnp::kSuccess;
}

upnp::Result VAD_LiveStream::GetAvailable(std::uint64_t &available) {
    available = announcedSize(encoding_) - position_;  // unsigned: wraps past the end, as callers expect
    debugLog(QStringLiteral("VAD_LiveStream::GetAvailable %1").arg(available));
    return upnp::kSuccess;
}
