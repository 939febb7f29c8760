#pragma once

#include <mutex>

#include <QByteArray>
#include <QObject>

#include "stream/AudioFormat.h"
#include "stream/AudioRingBuffer.h"

// The WAV header of the audio now in the ring. The capture thread replaces it
// while readers copy it, so it is swapped whole under a lock of its own.
class StreamHeader {
public:
    [[nodiscard]] QByteArray bytes() const;
    void replace(const QByteArray &header);

private:
    mutable std::mutex headerLock_;
    QByteArray bytes_;
};

// The process-wide hand-over between capture and the live streams
// (docs/threads.md).
extern AudioRingBuffer audioRing;
extern StreamHeader streamHeader;
// Serialises the construction of live streams: their cursor placement and
// construction records come in one order. Never held while a stream reads.
extern std::mutex readerLock;

// The data length every stream's header announces: kStreamDataLength, or
// the byte count in VELTRANE_TEST_STREAM_DATA_BYTES, for tests that need a
// stream to end soon. Read once.
[[nodiscard]] std::int64_t announcedDataLength();

// How the capture side publishes a new audio format to every stream.
class VAD_SharedABuffer : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kStreamDataLength = 2'147'483'684;

    explicit VAD_SharedABuffer(QObject *parent = nullptr);

    void setFormat(const AudioFormat &format);
};
