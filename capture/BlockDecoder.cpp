#include "capture/BlockDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <QSettings>
#include <QString>
#include <QVariant>

#include "debuglog/DebugLog.h"
#include "audio/card/CardBlock.h"
#include "playback/PlaybackControl.h"
#include "debuglog/ConsoleLines.h"
#include "stream/LiveStream.h"
#include "stream/SharedAudioBuffer.h"

namespace {

namespace cardblock = audio::cardblock;

constexpr int kPrintPeriod = 200;

// Headers found since process start, modulo the print period; there is one
// capture thread.
int headerPrintCounter = 0;

void printPeriodicLines(std::int16_t blockLength, std::size_t leftoverSize) {
    if (headerPrintCounter % kPrintPeriod == 0) {
        ConsoleLines::instance().post("*********Datalength is " + std::to_string(blockLength) +
                                      "******************\n*********Recorded buffer size is" +
                                      std::to_string(leftoverSize) + "******************\n");
        headerPrintCounter = 0;
    }
    ++headerPrintCounter;
}

// What a renderer playing our stream still has to play: what it was sent
// ahead of real time, and its own output buffer (GStreamer's sinks hold 200 ms).
std::chrono::milliseconds heldByRenderer() {
    constexpr std::chrono::milliseconds kOutputBuffer{250};
    const std::optional<std::chrono::milliseconds> lead = VAD_LiveStream::longestLead();
    return lead ? *lead + kOutputBuffer : std::chrono::milliseconds(0);
}

// A damaged header may carry any values: each product stays within 64 bits.
std::uint32_t byteRateOf(const AudioFormat &format) {
    if (format.sampleRate <= 0 || format.channelCount <= 0 || format.sampleSize < 8) return 0;
    const std::uint64_t samples = std::uint64_t(format.sampleRate) * std::uint64_t(format.channelCount);
    if (samples > UINT32_MAX) return UINT32_MAX;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(samples * std::uint64_t(format.sampleSize / 8), UINT32_MAX));
}

}  // namespace

std::chrono::milliseconds BlockDecoder::gapGraceSetting() {
    const QVariant value =
        QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")).value(QStringLiteral("GapGraceMs"));
    if (!value.isValid()) {
        return kDefaultGapGrace;
    }
    bool number = false;
    const qlonglong ms = value.toString().trimmed().toLongLong(&number);
    if (!number || ms < 0 || ms > kMaxGapGrace.count()) {
        std::printf("GapGraceMs \"%s\" is no whole number of milliseconds from 0 to %lld: %lld is used\n",
                    qPrintable(value.toString()), static_cast<long long>(kMaxGapGrace.count()),
                    static_cast<long long>(kDefaultGapGrace.count()));
        std::fflush(stdout);
        return kDefaultGapGrace;
    }
    return std::chrono::milliseconds(ms);
}

BlockDecoder::BlockDecoder(std::function<PlaybackControl *()> controller, QObject *bufferParent,
                           std::chrono::milliseconds gapGrace, std::function<Clock::time_point()> clock)
    : controller_(std::move(controller)), gapGrace_(gapGrace), clock_(std::move(clock)) {
    if (bufferParent == nullptr) {
        ownedBuffer_ = std::make_unique<VAD_SharedABuffer>();
        buffer_ = ownedBuffer_.get();
    } else {
        buffer_ = new VAD_SharedABuffer(bufferParent);  // the parent deletes it
    }
}

BlockDecoder::~BlockDecoder() = default;

void BlockDecoder::publishFormat(const AudioFormat &format) {
    buffer_->setFormat(format);
    appliedFormat_ = format;
}

// Works one packet behind the capture: only positions in the previous packet
// (the leftover) are scanned, so a block that begins there may end in this one.
void BlockDecoder::decodePacket(const char *bytes, int n) {
    if (bytes == nullptr || n <= 0) {
        return;
    }
    const auto packetSize = static_cast<std::size_t>(n);
    if (leftover_.empty()) {
        leftover_.assign(bytes, bytes + packetSize);
        return;
    }
    const std::size_t leftoverSize = leftover_.size();
    joined_.resize(leftoverSize + packetSize);
    std::memcpy(joined_.data(), leftover_.data(), leftoverSize);
    std::memcpy(joined_.data() + leftoverSize, bytes, packetSize);

    if (owedPayload_ > 0) {
        const std::size_t arrived = std::min(owedPayload_, packetSize);
        audioRing.write(bytes, static_cast<int>(arrived));
        owedPayload_ -= arrived;
    }

    std::size_t i = scanStart_;
    while (i < leftoverSize) {
        const void *candidate =
            std::memchr(joined_.data() + i, cardblock::kSyncBytes[0], leftoverSize - i);
        if (candidate == nullptr) {
            i = leftoverSize;
            break;
        }
        i = static_cast<std::size_t>(static_cast<const char *>(candidate) - joined_.data());
        const std::size_t rest = joined_.size() - i;
        if (!cardblock::mayBeginHeader(joined_.data() + i, rest)) {
            ++i;
        } else if (rest < cardblock::kHeaderSize) {
            // A header not yet whole: it and what follows stay for the next
            // packet to complete.
            keepUnscannedFrom(i);
            return;
        } else {
            i = decodeBlockAt(i, leftoverSize);
        }
    }
    leftover_.assign(bytes, bytes + packetSize);
    // The scan goes on where it stopped, also when that lies in the new
    // leftover: the part of a block that reaches into it is not searched again.
    scanStart_ = i - leftoverSize;
}

void BlockDecoder::keepUnscannedFrom(std::size_t at) {
    leftover_.assign(joined_.begin() + static_cast<std::ptrdiff_t>(at), joined_.end());
    scanStart_ = 0;
}

// The scan goes on at i + p, 128 bytes before the block's end, among its
// audio bytes, as the card's stream has always been read; a header-only block
// (p = 0) moves on by one byte. A block whose payload runs past the bytes at
// hand is written as far as they go and finished from the next packets as
// they arrive. A header is decoded only when its 128 bytes are all here, and
// from i + p on they reach to the block's end: so the block's payload is
// complete in the ring before any later header acts, and the ring gets it
// whole, once and in order, whatever the packet sizes.
std::size_t BlockDecoder::decodeBlockAt(std::size_t at, std::size_t leftoverSize) {
    header_.assign(joined_.data() + at);
    const std::int16_t blockLength = header_.blockLength();
    if (blockLength < static_cast<std::int16_t>(cardblock::kHeaderSize)) {
        return at + 1;  // no block is that short: sync bytes inside the audio
    }
    const auto length = static_cast<std::size_t>(blockLength);
    lastBlock_ = clock_();
    blockSincePause_ = true;
    printPeriodicLines(blockLength, leftoverSize);
    if (at + length >= leftoverSize) {
        ConsoleLines::instance().post("Data is split in two packets\n");
    }

    currentFormat_.sampleRate = header_.sampleRate();
    currentFormat_.channelCount = header_.channelCount();
    currentFormat_.sampleSize = header_.sampleSize();
    if (currentFormat_ != appliedFormat_) {
        applyFormatChange();
    }
    resumeIfPaused();

    const std::size_t payload = length - cardblock::kHeaderSize;
    const std::size_t payloadStart = at + cardblock::kHeaderSize;
    const std::size_t present = std::min(payload, joined_.size() - payloadStart);
    audioRing.write(joined_.data() + payloadStart, static_cast<int>(present));
    owedPayload_ = payload - present;

    switch (header_.playState()) {
    case AudioDataHeader::PlayState::Stopped: debugLog(QStringLiteral("State - Stopped")); break;
    case AudioDataHeader::PlayState::Undefined: debugLog(QStringLiteral("State - Undefined")); break;
    case AudioDataHeader::PlayState::Playing: break;
    }

    return at + std::max<std::size_t>(payload, 1);
}

// The ring and the stream header follow every new format at once; the
// renderer only once a controller can take it, so until then each header
// repeats this and the ring holds only the latest block.
void BlockDecoder::applyFormatChange() {
    // What the renderer has yet to play of the old stream is known only
    // until the new one begins; it may hold it as long as the ring keeps the
    // new stream's start for its request.
    const std::uint32_t byteRate = byteRateOf(currentFormat_);
    EndingStream oldStream;
    oldStream.aheadEstimate = heldByRenderer();
    oldStream.holdRoom = audioRing.holdRoom(byteRate);
    oldStream.deliveredByClient = VAD_LiveStream::deliveredByClient();
    // The header first: a stream that saw the old one reads nothing the
    // ring receives after the reset.
    buffer_->setFormat(currentFormat_);
    audioRing.reset();
    PlaybackControl *controller = currentController();
    if (controller == nullptr || !controller->isReady()) {
        return;
    }
    // Before the request: the renderer's read of the stream may come at
    // once. The controller may hold it longer once it asked the renderer.
    audioRing.markRunStart(byteRate, std::min(oldStream.aheadEstimate, oldStream.holdRoom));
    oldStream.holding = [run = audioRing.runCount()](std::chrono::milliseconds hold) { audioRing.holdRun(run, hold); };
    controller->playNewStream(oldStream);
    pausedForGap_ = false;
    appliedFormat_ = currentFormat_;
    debugLog(QStringLiteral("Audio format change applied"));
}

void BlockDecoder::resumeIfPaused() {
    if (!pausedForGap_) {
        return;
    }
    PlaybackControl *controller = currentController();
    if (controller == nullptr) {
        return;  // the request waits for a controller
    }
    audioRing.markRunStart(byteRateOf(currentFormat_));
    controller->resumeStream();
    pausedForGap_ = false;
}

// Only silence after audio pauses a stream that began: before any stream no
// renderer was given one, and silence at start is no gap. Until the grace
// time has passed the renderer hears the streams' silence and is not told.
void BlockDecoder::endCycle() {
    if (!blockSincePause_ || clock_() - lastBlock_ <= gapGrace_) {
        return;
    }
    PlaybackControl *controller = currentController();
    if (controller != nullptr && controller->isReady() && appliedFormat_ != AudioFormat()) {
        // "itearations" is the system's own spelling: it stays.
        debugLog(QStringLiteral("Too many itearations without header, terminating"));
        audioRing.endRun();
        // The streams' silence since the last block kept the renderer's lead.
        const auto sinceAudio = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - lastBlock_);
        EndingStream audio;
        audio.aheadEstimate = std::max(heldByRenderer() - sinceAudio, std::chrono::milliseconds(0));
        // No new run waits in the ring.
        audio.holdRoom = std::chrono::milliseconds::max();
        audio.deliveredByClient = VAD_LiveStream::deliveredByClient();
        controller->pauseStream(audio);
        pausedForGap_ = true;
        blockSincePause_ = false;
    }
}

PlaybackControl *BlockDecoder::currentController() const {
    return controller_ ? controller_() : nullptr;
}
