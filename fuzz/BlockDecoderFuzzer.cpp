// The capture's block decoder fed a carrier stream cut into packets as the
// capture might cut it: the first bytes give the controller's state and the
// packet sizes, the rest is the stream. The ring never receives more bytes
// than the packets held, and the controller is told to resume only a
// stream it was told to pause. Where no time passes and the controller stays
// as it is, the ring and the controller get what one packet of the whole
// stream gives them.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/BlockDecoder.h"
#include "fuzz/FuzzInput.h"
#include "playback/PlaybackControl.h"
#include "stream/SharedAudioBuffer.h"

namespace {

// The ring's bytes and the controller's calls in their order. The decoder
// reads the clock at each header before it acts: taken there, the ring's
// bytes are all logged before a reset can hide them.
struct CallLog {
    AudioRingBuffer::Cursor cursor = audioRing.cursorAtWritePosition();
    std::string entries;
    std::size_t ringBytes = 0;

    void takeRing();
};

class Controller : public PlaybackControl {
public:
    explicit Controller(CallLog &log) : log_(log) {}

    bool ready = true;
    bool paused = false;

    [[nodiscard]] bool isReady() const override { return ready; }
    void playNewStream(const EndingStream &) override {
        note("<play>");
        paused = false;
    }
    void pauseStream(const EndingStream & /*audio*/) override {
        note("<pause>");
        paused = true;
    }
    void resumeStream() override {
        FUZZ_EXPECT(paused);
        note("<resume>");
        paused = false;
    }

private:
    void note(const char *call) {
        log_.takeRing();
        log_.entries += call;
    }
    CallLog &log_;
};

std::filesystem::path privateLogHome;

void removePrivateLogHome() {
    std::error_code ignored;
    std::filesystem::remove_all(privateLogHome, ignored);
}

// All the ring holds for the cursor now. The deadline lies before the
// clock's epoch: a deadline only just past would still cost a timed wait of
// the timer's slack, per packet.
void CallLog::takeRing() {
    std::array<char, 4096> chunk;
    while (const int n = audioRing.readAvailable(cursor, chunk.data(), static_cast<int>(chunk.size()), 1,
                                                 AudioRingBuffer::Clock::time_point::min())) {
        entries.append(chunk.data(), static_cast<std::size_t>(n));
        ringBytes += static_cast<std::size_t>(n);
    }
}

// The log of the whole stream decoded as one packet.
std::string wholeStreamLog(const std::uint8_t *data, std::size_t size, bool ready, bool present) {
    CallLog log;
    Controller controller(log);
    controller.ready = ready;
    BlockDecoder decoder([&]() -> PlaybackControl * { return present ? &controller : nullptr; }, nullptr,
                         std::chrono::milliseconds(2500), [&] {
                             log.takeRing();
                             return BlockDecoder::Clock::time_point{};
                         });
    const std::vector<char> bytes(data, data + size);
    decoder.decodePacket(bytes.data(), static_cast<int>(size));
    decoder.endCycle();
    log.takeRing();
    return log.entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The decoder's debug log goes below XDG_STATE_HOME when no application
    // folder is known: there a private directory sits where its file would
    // be, so nothing is written anywhere and nothing grows over a long run.
    char home[] = "/tmp/veltrane-block-decoder-fuzz-XXXXXX";
    if (mkdtemp(home) == nullptr) std::abort();
    privateLogHome = home;
    std::filesystem::create_directories(privateLogHome / "Halvern" / "Veltrane" / "debugOutput.txt");
    setenv("XDG_STATE_HOME", home, 1);
    std::atexit(removePrivateLogHome);
    // Its console lines, one per split block, would fill the fuzzer's log
    // (libFuzzer reports on standard error).
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: bits 0-2 the count of packet sizes less one; bits 3-4 the
    // controller: ready, not ready, none, or none for the first half; bits
    // 5-7 the time that passes with each packet, in steps of a second.
    const std::uint8_t control = data[0];
    const std::size_t sizeCount = (control & 7u) + 1;
    const unsigned controllerMode = (control >> 3) & 3u;
    const auto step = std::chrono::milliseconds(1000 * (control >> 5));
    ++data;
    --size;
    if (size < 2 * sizeCount) return 0;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < sizeCount; ++i)
        sizes.push_back((static_cast<std::size_t>(data[2 * i]) | static_cast<std::size_t>(data[2 * i + 1]) << 8) % 4096 + 1);
    data += 2 * sizeCount;
    size -= 2 * sizeCount;

    // Only where the cuts change nothing but the packets.
    const bool compareWithWhole = step.count() == 0 && controllerMode != 3;
    const std::string whole =
        compareWithWhole ? wholeStreamLog(data, size, controllerMode != 1, controllerMode < 2) : std::string();

    CallLog log;
    Controller controller(log);
    controller.ready = controllerMode != 1;
    bool present = controllerMode < 2;
    BlockDecoder::Clock::time_point now{};
    BlockDecoder decoder([&]() -> PlaybackControl * { return present ? &controller : nullptr; }, nullptr,
                         std::chrono::milliseconds(2500), [&] {
                             log.takeRing();
                             return now;
                         });
    std::size_t fed = 0;
    for (std::size_t at = 0, packet = 0; at < size; ++packet) {
        const std::size_t n = std::min(sizes[packet % sizes.size()], size - at);
        // Its own copy, so that a read past the packet is one past an allocation.
        const std::vector<char> bytes(data + at, data + at + n);
        decoder.decodePacket(bytes.data(), static_cast<int>(n));
        at += n;
        fed += n;
        // Every byte once at most, a block's audio beginning after the
        // last block's end.
        log.takeRing();
        FUZZ_EXPECT(log.ringBytes <= fed);
        now += step;
        decoder.endCycle();
        if (controllerMode == 3 && at >= size / 2) present = true;
    }
    log.takeRing();
    FUZZ_EXPECT(!compareWithWhole || log.entries == whole);
    return 0;
}
