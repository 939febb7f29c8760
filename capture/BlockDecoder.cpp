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

void printPeriodicLines(std::int16_t blockLength, std::size_t packetSize) {
    if (headerPrintCounter % kPrintPeriod == 0) {
        ConsoleLines::instance().post("*********Datalength is " + std::to_string(blockLength) +
                                      "******************\n*********Recorded buffer size is" +
                                      std::to_string(packetSize) + "******************\n");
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

// Each packet is scanned as it comes, so a block's audio reaches the ring in
// the cycle that captured it; only a header not yet whole waits for the next.
void BlockDecoder::decodePacket(const char *bytes, int n) {
    if (bytes == nullptr || n <= 0) {
        return;
    }
    const Carrier carrier{bytes, static_cast<std::size_t>(n), tail_.size()};
    if (owedPayload_ > 0) {
        const std::size_t arrived = std::min(owedPayload_, carrier.packetSize);
        audioRing.write(bytes, static_cast<int>(arrived));
        owedPayload_ -= arrived;
    }
    if (carrier.tailSize > 0) {
        // A header begun in the tail ends within the packet's first 128
        // bytes: only those need to follow it.
        tail_.insert(tail_.end(), bytes, bytes + std::min(carrier.packetSize, cardblock::kHeaderSize));
    }

    const std::size_t end = carrier.end();
    std::size_t i = scanStart_;
    while (i < end) {
        i = nextSyncCandidate(carrier, i);
        if (i == end) {
            break;
        }
        const std::size_t rest = end - i;
        if (!cardblock::mayBeginHeader(bytesAt(carrier, i), rest)) {
            ++i;
        } else if (rest < cardblock::kHeaderSize) {
            // A header not yet whole: it and what follows stay for the next
            // packet to complete.
            keepUnscannedFrom(carrier, i);
            return;
        } else {
            i = decodeBlockAt(carrier, i);
        }
    }
    tail_.clear();
    // A block that reaches past this packet is not searched again: the scan
    // goes on in a later packet where it stopped.
    scanStart_ = i - end;
}

const char *BlockDecoder::bytesAt(const Carrier &carrier, std::size_t at) const {
    return at < carrier.tailSize ? tail_.data() + at : carrier.packet + (at - carrier.tailSize);
}

std::size_t BlockDecoder::nextSyncCandidate(const Carrier &carrier, std::size_t from) const {
    if (from < carrier.tailSize) {
        const void *found = std::memchr(tail_.data() + from, cardblock::kSyncBytes[0], carrier.tailSize - from);
        if (found != nullptr) {
            return static_cast<std::size_t>(static_cast<const char *>(found) - tail_.data());
        }
        from = carrier.tailSize;
    }
    const std::size_t offset = from - carrier.tailSize;
    const void *found = std::memchr(carrier.packet + offset, cardblock::kSyncBytes[0], carrier.packetSize - offset);
    return found == nullptr ? carrier.end()
                            : carrier.tailSize + static_cast<std::size_t>(static_cast<const char *>(found) - carrier.packet);
}

// Under 128 bytes are kept: the tail and all of a packet this short, or the
// end of a longer one.
void BlockDecoder::keepUnscannedFrom(const Carrier &carrier, std::size_t at) {
    if (at < carrier.tailSize) {
        tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
        tail_.assign(carrier.packet + (at - carrier.tailSize), carrier.packet + carrier.packetSize);
    }
    scanStart_ = 0;
}

// The scan goes on at i + p, 128 bytes before the block's end, among its
// audio bytes, as the card's stream has always been read; a header-only block
// (p = 0) moves on by one byte. A block's payload goes to the ring as far as
// this packet holds it, the rest from the next packets as they arrive. A
// header is decoded only when its 128 bytes are all here, and from i + p on
// they reach to the block's end: so the block's payload is complete in the
// ring before any later header acts, and the ring gets it whole, once and in
// order, whatever the packet sizes.
std::size_t BlockDecoder::decodeBlockAt(const Carrier &carrier, std::size_t at) {
    header_.assign(bytesAt(carrier, at));
    const std::int16_t blockLength = header_.blockLength();
    if (blockLength < static_cast<std::int16_t>(cardblock::kHeaderSize)) {
        return at + 1;  // no block is that short: sync bytes inside the audio
    }
    const auto length = static_cast<std::size_t>(blockLength);
    lastBlock_ = clock_();
    blockSincePause_ = true;
    printPeriodicLines(blockLength, carrier.packetSize);
    // Begun in an earlier packet, or reaching to this one's end.
    if (at < carrier.tailSize || at + length >= carrier.end()) {
        ConsoleLines::instance().post("Data is split in two packets\n");
    }

    currentFormat_.sampleRate = header_.sampleRate();
    currentFormat_.channelCount = header_.channelCount();
    currentFormat_.sampleSize = header_.sampleSize();
    if (currentFormat_ != appliedFormat_) {
        applyFormatChange();
    }
    resumeIfPaused();

    // The payload begins in the packet: a tail is shorter than a header.
    const std::size_t payload = length - cardblock::kHeaderSize;
    const std::size_t payloadStart = at + cardblock::kHeaderSize - carrier.tailSize;
    const std::size_t present = std::min(payload, carrier.packetSize - payloadStart);
    audioRing.write(carrier.packet + payloadStart, static_cast<int>(present));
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
