#include "stream/SharedAudioBuffer.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "stream/WavHeader.h"

AudioRingBuffer audioRing;
StreamHeader streamHeader;
std::mutex readerLock;

QByteArray StreamHeader::bytes() const {
    std::lock_guard lock(headerLock_);
    // A copy of its own: data shared with the readers' threads would be
    // freed by whichever let go last, inside Qt, where ThreadSanitizer sees
    // no ordering.
    return QByteArray(bytes_.constData(), bytes_.size());
}

void StreamHeader::replace(const QByteArray &header) {
    std::lock_guard lock(headerLock_);
    bytes_ = header;
}

VAD_SharedABuffer::VAD_SharedABuffer(QObject *parent) : QObject(parent) {}

void VAD_SharedABuffer::setFormat(const AudioFormat &format) {
    QByteArray header;
    // 44 bytes by construction; nothing to do when it were not.
    (void)WavHeader(format, announcedDataLength()).writeTo(header);
    streamHeader.replace(header);
}

std::int64_t announcedDataLength() {
    static const std::int64_t length = [] {
        const char *text = std::getenv("VELTRANE_TEST_STREAM_DATA_BYTES");
        if (!text) return VAD_SharedABuffer::kStreamDataLength;
        const std::string_view digits(text);
        std::int64_t value = 0;
        const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Anything but a length the header can carry keeps the real one.
        if (failure != std::errc() || end != digits.data() + digits.size() || value <= 0 ||
            value > VAD_SharedABuffer::kStreamDataLength)
            return VAD_SharedABuffer::kStreamDataLength;
        return value;
    }();
    return length;
}
