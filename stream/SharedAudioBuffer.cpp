/*
 * Defines the process-wide objects that capture and streams share, and turns an audio format into
 * the header new readers copy.
 */
#include "stream/SharedAudioBuffer.h"

#include "stream/WavHeader.h"

AudioRingBuffer audioRing;
StreamHeader streamHeader;
std::mutex readerLock;

QByteArray StreamHeader::bytes() const {
    std::lock_guard lock(headerLock_);
    // Returned by value, so a later replace() leaves the caller's copy unchanged.
    return bytes_;
}

void StreamHeader::replace(const QByteArray &header) {
    std::lock_guard lock(headerLock_);
    bytes_ = header;
}

VAD_SharedABuffer::VAD_SharedABuffer(QObject *parent) : QObject(parent) {}

void VAD_SharedABuffer::setFormat(const AudioFormat &format) {
    QByteArray header;
    // 44 bytes by construction; nothing to do when it were not.
    (void)WavHeader(format, kStreamDataLength).writeTo(header);
    streamHeader.replace(header);
}
