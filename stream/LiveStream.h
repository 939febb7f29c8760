#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include "stream/AudioRingBuffer.h"
#include "upnp/http/InputStream.h"

// The endless WAV stream of one HTTP request: the stream header, then the
// audio captured after the request arrived (or from the start of the run
// the renderer was just started for, see AudioRingBuffer::cursorForNewReader),
// and silence in real time while none comes. A read delivers what is ready (at least one byte) rather than
// the whole count. Used by one server thread at a time; see docs/threads.md.
//
// A stream keeps the format its header told: once a new one is published
// it gives only silence, in real time, until its renderer lets it go, so a
// renderer held to play out what it has of the old track hears no new
// track in the old framing.
//
// The same audio goes out as bare big-endian samples (audio/L16, audio/L24)
// for renderers that take no WAV: no header, each sample's bytes reversed,
// everything else (ring, cursor, silence, frame grid, positions) as for the WAV.
class VAD_LiveStream : public upnp::InputStream {
public:
    enum class Encoding { Wav, BigEndianPcm };

    // The header and the data it announces, but for a test's shorter length
    // (announcedDataLength).
    static constexpr std::uint64_t kStreamSize = 2'147'483'728;
    // Silence begins only after this long without audio: the capture hands
    // over blocks every 10 ms, and a late one is no gap. The silence then
    // covers the whole time since the last audio.
    static constexpr std::chrono::milliseconds kSilenceAfter{100};
    // Silence goes out in slices of this much time, paced on the clock.
    static constexpr std::chrono::milliseconds kSilenceSlice{10};
    // The pace of silence while no format was published (CD audio).
    static constexpr std::uint32_t kUnknownFormatByteRate = 44'100 * 4;

    // client: the address of the peer that asked for it.
    explicit VAD_LiveStream(Encoding encoding = Encoding::Wav, std::string client = {});
    ~VAD_LiveStream() override;

    // What GetSize reports for a stream of that encoding: the header and the
    // data it announces, or the data alone.
    [[nodiscard]] static std::uint64_t announcedSize(Encoding encoding);

    // Takes the setting DebugDumpPath for the streams made from now on. Read
    // once, on the thread that owns the settings, rather than by each stream
    // on its server thread while the window may be writing them.
    static void readDumpSetting();
    // Called on the server thread of a stream that was served to its
    // announced end (none when empty), with the address of the client that
    // read it. Set and cleared by the program around the life of what it
    // calls; clearing waits for a running call.
    static void setRunOutListener(std::function<void(const std::string &client)> listener);
    // What becomes of the streams of one client, for a controller that
    // follows whether its renderer still reads one.
    enum class ConnectionEvent {
        Opened,  // a stream's first bytes went out
        // A stream that had gone out ended before its announced end (the
        // client closed the connection, a write failed, a range was served)
        // and the client reads no other one.
        Lost,
    };
    // Called on the server thread of the stream, with the client's address;
    // set and cleared like the run-out listener.
    static void setConnectionListener(std::function<void(const std::string &client, ConnectionEvent event)> listener);
    // How far the furthest of the open streams has delivered ahead of real
    // time: what its renderer still has to play at the least (it cannot
    // play faster than that, though it may have started later). None while
    // no open stream has delivered audio.
    [[nodiscard]] static std::optional<std::chrono::milliseconds> longestLead();
    // What each client address was delivered, as time, on its newest open
    // stream that delivered any, up to its last audio (the silence since is
    // left out): set against the position its renderer tells, what it still
    // has to play of the audio.
    [[nodiscard]] static std::vector<std::pair<std::string, std::chrono::milliseconds>> deliveredByClient();

    VAD_LiveStream(const VAD_LiveStream &) = delete;
    VAD_LiveStream &operator=(const VAD_LiveStream &) = delete;

    [[nodiscard]] upnp::Result Read(void *buffer, std::uint32_t bytesToRead,
                                    std::uint32_t *bytesRead = nullptr) override;
    [[nodiscard]] upnp::Result Seek(std::uint64_t offset) override;
    [[nodiscard]] upnp::Result Tell(std::uint64_t &offset) override;
    [[nodiscard]] upnp::Result GetSize(std::uint64_t &size) override;
    [[nodiscard]] upnp::Result GetAvailable(std::uint64_t &available) override;

private:
    VAD_LiveStream(std::unique_lock<std::mutex> construction, Encoding encoding, std::string client);
    // Returns the count delivered, 1 to count.
    [[nodiscard]] std::uint32_t fetch(char *buffer, std::uint32_t count);
    // The published header is still this stream's own, or it was left behind.
    void followFormat();
    // The data bytes delivered, counted towards the stream's lead.
    void countDelivered(std::uint64_t dataBytes);
    // Audio for the data bytes from dataOffset on, on the frame grid of the
    // data's start; waits for audio only when mayWait.
    [[nodiscard]] std::uint32_t framedAudio(char *buffer, std::uint32_t count, std::uint64_t dataOffset,
                                            const QByteArray &header, bool mayWait);
    // Bytes from..from + count of the next frame (at most its end); the
    // frame's rest is kept for the next read. 0 when no frame came.
    [[nodiscard]] std::uint32_t partOfFrame(char *buffer, std::uint32_t count, std::uint32_t from,
                                            std::uint64_t dataOffset, const QByteArray &header, bool mayWait);
    [[nodiscard]] std::uint32_t frames(char *buffer, std::uint32_t count, const QByteArray &header, bool mayWait);
    // Audio as soon as there is some, else the silence due by the clock.
    [[nodiscard]] std::uint32_t audioOrSilence(char *buffer, std::uint32_t count, const QByteArray &header);
    // Silence bytes due now beyond those sent since the last audio.
    [[nodiscard]] std::uint64_t silenceOwed(AudioRingBuffer::Clock::time_point now, std::uint64_t byteRate,
                                            std::uint64_t frameSize) const;
    void audioDelivered();

    struct FileCloser {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };

    // Told once the first bytes went out; from then on counted among the client's open streams.
    void noteOpened();
    [[nodiscard]] std::uint64_t headerSize() const;
    // After every read: where the client's stream stands in the ring.
    void notePlace();
    // A seek to bytes the client's last stream delivered from the ring goes
    // on from that audio.
    void resumeWhereClientLeft(std::uint64_t offset);

    const Encoding encoding_;
    const std::string client_;
    bool opened_ = false;
    // The header this stream told (or tells, before its first read), and the
    // ring's reset count it was last seen current at.
    QByteArray header_;
    std::uint64_t resetsSeen_ = 0;
    bool leftBehind_ = false;  // another format was published since
    // The time by which what was delivered has been played in real time,
    // in steady-clock nanoseconds: read by longestLead on other threads.
    AudioRingBuffer::Clock::time_point firstDataAt_{};
    std::uint64_t dataDelivered_ = 0;
    std::atomic<std::int64_t> playedOutAtNs_{0};
    std::atomic<std::int64_t> deliveredNs_{0};  // dataDelivered_ up to its last audio, as time, for deliveredByClient
    std::unique_ptr<std::FILE, FileCloser> dump_;  // null unless DebugDumpPath is set
    std::uint64_t position_ = 0;
    const int instance_;
    AudioRingBuffer::Cursor cursor_;
    // The silence clock: it runs from the last audio delivered (or the
    // stream's start); silenceSent_ counts the silence given since.
    AudioRingBuffer::Clock::time_point dryFrom_;
    std::uint64_t silenceSent_ = 0;
    // The rest of the frame the last read cut, and the data offset of its
    // first byte: the next read begins with it when it begins there.
    std::vector<char> frameRest_;
    std::uint64_t frameRestAt_ = 0;
    // The data offset from which every data byte came from the ring, and
    // whether silence went out since the last read.
    std::uint64_t linearFrom_ = 0;
    bool silenceGiven_ = false;
};
