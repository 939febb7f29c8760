/*
 * Feeds hand-built card blocks to a BlockDecoder and compares what comes out on four sides: bytes
 * in the process-wide audioRing, the stream header, console lines and calls on a fake
 * PlaybackControl. Scripted steps or cut positions drive decodePacket and endCycle, while a clock
 * variable moved by hand stands in for real time, so gaps of seconds cost nothing. The ring and
 * header outlive each decoder, which is why resetSharedBuffer has to run before each fresh
 * scenario. The later tests replay one stream under many packet sizes and demand the same result
 * as an uncut feed or a computed expectation.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>

#include "audio/card/CardBlock.h"
#include "capture/BlockDecoder.h"
#include "playback/PlaybackControl.h"
#include "debuglog/ConsoleLines.h"
#include "stream/SharedAudioBuffer.h"
#include "tests/support/DecoderConsole.h"

namespace {

namespace cardblock = audio::cardblock;
using namespace std::chrono_literals;

// Passed to the decoders whose gaps are tested. The limit itself still counts as silence within a
// stream: a wait of 3000 ms asks nothing, one of 3001 ms pauses.
constexpr std::chrono::milliseconds kGrace = 3000ms;

// Reads rate and bit depth straight from the published 44-byte WAV header, so the tests see what a
// renderer would be told rather than the decoder's own idea of the format. Any other size,
// including the emptied header after a reset, becomes "no header".
std::string describeStreamHeader() {
    const QByteArray header = streamHeader.bytes();
    if (header.size() != 44) {
        return "no header";
    }
    // The step through unsigned char stops sign extension. 44100 is stored low byte first as 44 AC
    // 00 00; as a signed char, AC would be negative and its set high bits would swamp the rate,
    // whereas here 0x44 | 0xAC << 8 gives 44100.
    auto byteAt = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(header[i])); };
    const unsigned rate = byteAt(24) | byteAt(25) << 8 | byteAt(26) << 16 | byteAt(27) << 24;
    const unsigned bits = byteAt(34) | byteAt(35) << 8;
    return std::to_string(rate) + "Hz " + std::to_string(bits) + "bit";
}

// Marks each call both in the ring and on standard output, so that each shows
// the calls among the decoder's own writes: a ring reset erases the marks
// before it, a payload lands after them, and every console mark carries the
// stream header published by then.
class RecordingControl : public PlaybackControl {
public:
    // Public and changeable because run sets it from the Controller argument and may raise it
    // between two steps, while the decoder already holds a way to reach this object.
    bool ready = true;

    [[nodiscard]] bool isReady() const override { return ready; }
    void playNewStream(const EndingStream & /*oldStream*/) override { mark("playNewStream"); }
    void pauseStream(const EndingStream & /*audio*/) override { mark("pauseStream"); }
    void resumeStream() override { mark("resumeStream"); }

private:
    static void mark(const std::string &call) {
        ConsoleLines::instance().flush();  // the decoder's queued lines come first
        const std::string ringMark = "<" + call + ">";
        // Writing into the same ring as the decoder is what fixes the order: a payload that should
        // follow the request must appear behind this mark, and a ring reset done after the request
        // would erase it.
        audioRing.write(ringMark.data(), static_cast<int>(ringMark.size()));
        std::cout << "[" << call << " " << describeStreamHeader() << "]\n";
    }
};

// Uses the count constructor because a string built from a literal would end at its first null
// byte.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// Builds header plus payload in one string. The length goes in as 0 and appendBlock settles it:
// PrintsTheBlockLinesForEveryTwoHundredthHeader expects 132 for a 4-byte payload, 128 of header
// and 4 of audio. A refused payload fails the test but still returns whatever was built.
std::string block(std::int32_t rate, const std::string &payload, char state = '-',
                  unsigned char sizeCode = cardblock::kSampleSize16) {
    std::vector<char> out;
    if (!cardblock::appendBlock(out, {rate, 2, sizeCode, state, 0}, payload.data(), payload.size())) {
        ADD_FAILURE() << "payload too large for a block";
    }
    return {out.begin(), out.end()};
}

// A bare header with whatever length it claims.
std::string header(std::int32_t rate, std::int16_t blockLength) {
    // Exactly kHeaderSize bytes are reserved since writeHeader fills them through a raw pointer.
    // Unlike block, nothing ties the claimed length to real data, which lets tests claim 128 for a
    // header without audio, or 5, 0 and negative values.
    std::string out(cardblock::kHeaderSize, '\0');
    cardblock::writeHeader({rate, 2, cardblock::kSampleSize16, '-', blockLength}, out.data());
    return out;
}

// One wake-up of the capture thread, or a change the test makes between them.
struct Step {
    // Packet reads the packet field; SilentCycles, Wait and CardFormat read cycles as a count,
    // milliseconds or a rate; the other two read neither.
    enum class Kind { Packet, SilentCycles, Wait, ControllerBecomesReady, ClearStreamHeader, CardFormat } kind;
    std::string packet;
    int cycles = 0;  // or the card's rate, or milliseconds
};
// Takes any string, null bytes included, because run passes the size along with the pointer.
Step packet(std::string bytes) { return {Step::Kind::Packet, std::move(bytes)}; }
// These wake-ups leave the clock where it is, so even 1000 of them add no time to a gap; only
// waitThenCycle does.
Step silentCycles(int count) { return {Step::Kind::SilentCycles, {}, count}; }
// That long without a packet, then one wake-up.
Step waitThenCycle(std::chrono::milliseconds time) { return {Step::Kind::Wait, {}, static_cast<int>(time.count())}; }
// Serves tests that start with Absent as well as NotReady: run sets both the presence and the
// readiness flag for it.
Step controllerBecomesReady() { return {Step::Kind::ControllerBecomesReady, {}}; }
// Wipes the header behind the decoder's back, so that the final header tells whether a later block
// rebuilt it: in a steady format it stays "no header", without a ready controller it comes back as
// "44100Hz 16bit".
Step clearStreamHeader() { return {Step::Kind::ClearStreamHeader, {}}; }
// What the engine publishes when capture starts: the card's format, 16-bit stereo.
Step cardFormat(int rate) { return {Step::Kind::CardFormat, {}, rate}; }

// The stream cut into packets of the given sizes, the last one taking the rest.
std::vector<Step> packets(const std::string &stream, const std::vector<std::size_t> &sizes) {
    // Yields one step more than there are sizes. The sizes may add up to at most the stream's
    // length: substr throws when its start lies past the end, and a sum equal to the length makes
    // the last packet empty.
    std::vector<Step> steps;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        steps.push_back(packet(stream.substr(at, size)));
        at += size;
    }
    steps.push_back(packet(stream.substr(at)));
    return steps;
}

// NotReady hands the decoder a control whose isReady is false; Absent makes the provider return
// nullptr. Both are expected to keep the decoder from starting a stream.
enum class Controller { Ready, NotReady, Absent };

// Everything observable after one run, copied out so that it can be compared once the decoder and
// its control are gone.
struct Outcome {
    // Payload bytes mixed with the control's marks, beginning with "stale" when nothing reset the
    // ring.
    std::string ring;
    std::string console;
    std::string header;
    std::string newReader;  // what a reader opened after the steps gets
};

// Holds the helpers that play a list of steps and collect the results. One fixture object serves
// many scenarios in a loop, so cursor_ and the shared ring carry over from one to the next unless
// resetSharedBuffer is called between them.
class BlockDecoderTest : public testing::Test {
protected:
    void SetUp() override { resetSharedBuffer(); }

    // The process-wide ring and header start each run empty, but for a stale
    // mark that only a ring reset removes.
    void resetSharedBuffer() {
        // The reset has to come before the stale mark is written, or it would erase the mark too.
        // A result such as "stale" followed by A then proves that the decoder added audio without
        // resetting the ring.
        audioRing.reset();
        streamHeader.replace({});
        audioRing.write(kStale.data(), static_cast<int>(kStale.size()));
    }

    // Plays the steps against a new decoder and gathers the outcome. With cyclesPerPacket false,
    // packets follow each other with no endCycle between them, so the result rests on decodePacket
    // alone.
    Outcome run(Controller controller, const std::vector<Step> &steps, bool cyclesPerPacket = true) {
        RecordingControl control;
        control.ready = controller == Controller::Ready;
        // Captured by reference in the provider below, like control and now, so a step that
        // changes it takes effect at the decoder's next look.
        bool present = controller != Controller::Absent;
        Outcome outcome;
        // Stands still unless a Wait step moves it. Gaps are therefore exact to the millisecond
        // and independent of how fast the test machine is.
        BlockDecoder::Clock::time_point now{};
        BlockDecoder decoder([&]() -> PlaybackControl * { return present ? &control : nullptr; }, nullptr,
                             kGrace, [&] { return now; });
        testing::internal::CaptureStdout();
        for (const Step &step : steps) {
            switch (step.kind) {
            case Step::Kind::Packet:
                decoder.decodePacket(step.packet.data(), static_cast<int>(step.packet.size()));
                // Mirrors a capture thread that wakes once per packet, so the end of a cycle is
                // seen directly after the data.
                if (cyclesPerPacket) decoder.endCycle();
                break;
            case Step::Kind::SilentCycles:
                for (int i = 0; i < step.cycles; ++i) decoder.endCycle();
                break;
            case Step::Kind::Wait:
                // Time moves before the wake-up, since the decoder can notice the longer gap only
                // when it next reads the clock.
                now += std::chrono::milliseconds(step.cycles);
                decoder.endCycle();
                break;
            case Step::Kind::ControllerBecomesReady:
                present = true;
                control.ready = true;
                break;
            case Step::Kind::ClearStreamHeader: streamHeader.replace({}); break;
            case Step::Kind::CardFormat: decoder.publishFormat(AudioFormat::pcm(step.cycles, 2, 16)); break;
            }
        }
        // Lines still queued must be out before the capture ends; otherwise they would be lost to
        // this outcome and could turn up in a later one.
        ConsoleLines::instance().flush();
        outcome.console = testing::internal::GetCapturedStdout();
        // Has to be taken before takeRing writes the end mark. A reader that starts live would
        // otherwise be placed behind the mark, and readToEnd would never meet it. The single mark
        // then ends both reads below.
        AudioRingBuffer::Cursor newReader = audioRing.cursorForNewReader();
        outcome.ring = takeRing();
        outcome.newReader = readToEnd(newReader);
        outcome.header = describeStreamHeader();
        return outcome;
    }

    // The ring's bytes since the last take or the last reset, whichever is later.
    std::string takeRing() {
        // The mark gives the reader a definite place to stop, so it need not ask for bytes that
        // nobody is going to write.
        audioRing.write(kEnd.data(), static_cast<int>(kEnd.size()));
        return readToEnd(cursor_);
    }

    // The cursor's bytes up to the end mark takeRing wrote.
    static std::string readToEnd(AudioRingBuffer::Cursor &cursor) {
        std::string out;
        // One byte at a time, so nothing behind the mark is consumed. The bound of one ring
        // capacity ends the loop with a test failure if the mark never shows up.
        for (int i = 0; i < AudioRingBuffer::kCapacity; ++i) {
            char byte = 0;
            audioRing.read(cursor, &byte, 1, 1);
            out += byte;
            if (out.ends_with(kEnd)) {
                // Only the mark is cut off; control marks and "stale" stay in the result because
                // the expectations include them.
                out.resize(out.size() - kEnd.size());
                return out;
            }
        }
        ADD_FAILURE() << "the ring lost its end mark";
        return out;
    }

    // The literal is split since a hex escape takes in all hex digits that follow: written in one
    // piece, the "e" of "end" would become part of the escape. It is static because readToEnd, a
    // static method, compares against it.
    static inline const std::string kEnd = "\x01\x7F" "end" "\x7F\x01";
    const std::string kStale = "stale";
    // Set when the fixture is built, before SetUp runs, and moved on by each takeRing, so that a
    // following take returns only newer bytes.
    AudioRingBuffer::Cursor cursor_ = audioRing.cursorAtWritePosition();
};

// A, B and C differ in both letter and length, so a lost, repeated, shortened or swapped payload
// changes the expected string visibly.
const std::string A(200, 'a');
const std::string B(300, 'b');
const std::string C(100, 'c');
// Silence around the blocks. Placed behind a block, it keeps the block from ending exactly at its
// packet's end, a case the decoder reports as split.
const std::string kPad = zeros(64);

// Pins two orders at once: the control is asked before the log line appears, and the mark already
// shows the new rate, so the header has to be published before the request.
const std::string kStarted44 = "[playNewStream 44100Hz 16bit]\nAudio format change applied\n";
const std::string kStarted48 = "[playNewStream 48000Hz 16bit]\nAudio format change applied\n";
// Compared character for character with the decoder's output, so a change of wording on either
// side needs the same change on the other.
const std::string kTerminating = "Too many itearations without header, terminating\n";
// Expected once per split block however many packets it takes, and ahead of the lines for a new
// stream.
const std::string kSplit = "Data is split in two packets\n";
// What the ring begins with after a new stream: the reset has removed "stale" and older audio,
// then the request left its mark, and the block's payload follows.
const std::string kStartMarks = "<playNewStream>";

// One scenario with its complete expected result. The three strings are compared whole, so an
// additional call, line or byte fails the case just as a missing one does.
struct Case {
    const char *name;
    Controller controller;
    std::vector<Step> steps;
    std::string ring;
    std::string console;
    std::string header;
};

// The table behind DecodesTheCardsBlocks. Gaps are measured from the last audio, not summed: in
// "audio back within the grace" waits of 2999 ms and 3000 ms pass without a pause because block B
// lies between them, while a single wait of 3001 ms brings pauseStream, and a longer wait after
// that brings no second one.
std::vector<Case> cases() {
    // 456 bytes: 64 of silence, a 128-byte header, 200 of audio, 64 of silence. A cut at 64 + 128
    // + 50 = 242 leaves 50 audio bytes in the first packet and 150 in the second. Sizes 120 and 30
    // spread the header itself as 56, 30 and 42 bytes over three packets.
    const std::string splitStream = kPad + block(44100, A) + kPad;
    // Two blocks in one format, 1084 bytes in all, so a mistake in counting the first payload's
    // remainder would also damage the start of the second.
    const std::string spanning = kPad + block(44100, std::string(400, 'a')) + block(44100, B) + kPad;
    return {
        {"a block is decoded with the packet that holds it", Controller::Ready, {packet(block(44100, A) + kPad)},
         kStartMarks + A, kStarted44, "44100Hz 16bit"},
        {"block split over two packets", Controller::Ready, packets(splitStream, {64 + 128 + 50}),
         kStartMarks + A, kSplit + kStarted44, "44100Hz 16bit"},
        {"block ending where its packet ends counts as split", Controller::Ready,
         {packet(kPad + block(44100, A))}, kStartMarks + A, kSplit + kStarted44,
         "44100Hz 16bit"},
        {"a block before silent packets is decoded before them", Controller::Ready,
         {packet(kPad), packet(kPad + block(44100, A) + kPad), silentCycles(3)},
         kStartMarks + A, kStarted44, "44100Hz 16bit"},
        {"steady format resets the ring and builds the header once", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(block(44100, B) + kPad), clearStreamHeader(),
          packet(block(44100, C) + kPad), packet(kPad)},
         kStartMarks + A + B + C, kStarted44, "no header"},
        {"44.1 to 48 kHz while playing", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(block(48000, B) + kPad), packet(kPad)},
         kStartMarks + B, kStarted44 + kStarted48,
         "48000Hz 16bit"},
        {"unknown sample size code is a 0-bit format", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(block(44100, B, '-', 0x20) + kPad), packet(kPad)},
         kStartMarks + B, kStarted44 + "[playNewStream 44100Hz 0bit]\nAudio format change applied\n",
         "44100Hz 0bit"},
        {"stopped and undefined states are only reported", Controller::Ready,
         {packet(block(44100, A, '/') + kPad), packet(block(44100, B, '?') + kPad), packet(kPad)},
         kStartMarks + A + B, kStarted44 + "State - Stopped\nState - Undefined\n", "44100Hz 16bit"},
        // A gap shorter than the grace is the streams' silence: the renderer
        // plays on, told nothing, however many wake-ups it lasts.
        {"a gap as long as the grace asks nothing", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(kPad), silentCycles(1000), waitThenCycle(kGrace)},
         kStartMarks + A, kStarted44, "44100Hz 16bit"},
        {"audio back within the grace goes on in the same stream", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace - 1ms),
          packet(block(44100, B) + kPad), packet(kPad), waitThenCycle(kGrace), packet(block(44100, C) + kPad),
          packet(kPad)},
         kStartMarks + A + B + C, kStarted44, "44100Hz 16bit"},
        {"a new format within the grace is a new stream", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(500ms), packet(block(48000, B) + kPad),
          packet(kPad)},
         kStartMarks + B, kStarted44 + kStarted48, "48000Hz 16bit"},
        {"a gap longer than the grace pauses the stream once", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms), silentCycles(30),
          waitThenCycle(10 * kGrace)},
         kStartMarks + A + "<pauseStream>", kStarted44 + kTerminating + "[pauseStream 44100Hz 16bit]\n",
         "44100Hz 16bit"},
        {"blocks coming back after the pause resume the stream", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms), packet(block(44100, B) + kPad),
          packet(kPad)},
         kStartMarks + A + "<pauseStream><resumeStream>" + B,
         kStarted44 + kTerminating + "[pauseStream 44100Hz 16bit]\n[resumeStream 44100Hz 16bit]\n",
         "44100Hz 16bit"},
        {"blocks coming back after the pause in a new format", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms), packet(block(48000, B) + kPad),
          packet(kPad)},
         kStartMarks + B, kStarted44 + kTerminating + "[pauseStream 44100Hz 16bit]\n" + kStarted48,
         "48000Hz 16bit"},
        {"a controller that appears after the grace pauses at the next wake-up", Controller::Absent,
         {cardFormat(44100), packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms),
          controllerBecomesReady(), silentCycles(1)},
         "stale" + A + "<pauseStream>", kTerminating + "[pauseStream 44100Hz 16bit]\n", "44100Hz 16bit"},
        {"no controller: ring holds the latest block, header repeated", Controller::Absent,
         {packet(block(44100, A) + kPad), packet(block(44100, B) + kPad), clearStreamHeader(),
          packet(block(44100, C) + kPad), packet(kPad), waitThenCycle(2 * kGrace)},
         C, "", "44100Hz 16bit"},
        {"controller not ready: ring holds the latest block, header repeated", Controller::NotReady,
         {packet(block(44100, A) + kPad), packet(block(44100, B) + kPad), clearStreamHeader(),
          packet(block(44100, C) + kPad), packet(kPad)},
         C, "", "44100Hz 16bit"},
        {"a controller that becomes ready is used at the next header", Controller::Absent,
         {packet(block(44100, A) + kPad), packet(block(44100, B) + kPad), controllerBecomesReady(),
          packet(block(44100, C) + kPad)},
         kStartMarks + C, kStarted44, "44100Hz 16bit"},
        // Bounds the stream alone does not keep.
        {"a header cut over three packets is completed by the last", Controller::Ready,
         packets(splitStream, {64 + 56, 30}), kStartMarks + A, kSplit + kStarted44, "44100Hz 16bit"},
        {"payload spanning several packets is written whole, once, in order", Controller::Ready,
         [&] {
             // The first packet ends at byte 202, 10 bytes into the audio; the next two add 100
             // each, and the last brings the remaining 190 together with the whole of the second
             // block.
             auto steps = packets(spanning, {64 + 128 + 10, 100, 100});
             steps.push_back(packet(kPad));
             return steps;
         }(),
         kStartMarks + std::string(400, 'a') + B, kSplit + kStarted44, "44100Hz 16bit"},
        {"a header-only block applies its format", Controller::Ready,
         {packet(kPad + header(48000, 128) + block(48000, A) + kPad), packet(kPad)}, kStartMarks + A,
         kStarted48, "48000Hz 16bit"},
        // The card's format comes before any block: the first stream is a WAV,
        // and a renderer started on it just gets the blocks of that format.
        {"the card's format is published before any block", Controller::Ready, {cardFormat(44100)}, "stale", "",
         "44100Hz 16bit"},
        {"blocks in the card's published format only add their audio", Controller::Ready,
         {cardFormat(44100), packet(block(44100, A) + kPad), packet(kPad)}, "stale" + A, "", "44100Hz 16bit"},
        {"blocks in another format than the card's begin a new stream", Controller::Ready,
         {cardFormat(48000), packet(block(44100, A) + kPad), packet(kPad)}, kStartMarks + A, kStarted44,
         "44100Hz 16bit"},
        {"a gap after audio in the card's format pauses the stream", Controller::Ready,
         {cardFormat(44100), packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms)},
         "stale" + A + "<pauseStream>", kTerminating + "[pauseStream 44100Hz 16bit]\n", "44100Hz 16bit"},
        {"silence before any stream began pauses nothing", Controller::Ready,
         {packet(kPad), waitThenCycle(2 * kGrace)},
         "stale", "", "no header"},
        {"silence in the card's published format before any block pauses nothing", Controller::Ready,
         {cardFormat(44100), packet(kPad), waitThenCycle(2 * kGrace)}, "stale", "", "44100Hz 16bit"},
        {"a header as long as its sync bytes is skipped", Controller::Ready,
         {packet(kPad + header(48000, 5) + block(44100, A) + kPad), packet(kPad)}, kStartMarks + A,
         kStarted44, "44100Hz 16bit"},
    };
}

}  // namespace

TEST_F(BlockDecoderTest, DecodesTheCardsBlocks) {
    // The cases share one process and one ring, so the trace names the failing case and the reset
    // keeps its leftovers out of the next.
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        resetSharedBuffer();
        const Outcome outcome = run(c.controller, c.steps);
        EXPECT_EQ(outcome.ring, c.ring);
        // The block lines appear at every two-hundredth header counted over the whole process, so
        // their place depends on what ran earlier; they have to be filtered out before an exact
        // comparison.
        EXPECT_EQ(withoutProcessWideLines(outcome.console), c.console);
        EXPECT_EQ(outcome.header, c.header);
    }
}

TEST_F(BlockDecoderTest, LengthsBelowTheHeaderSkipThatHeader) {
    // The values run from one below the 128-byte header through zero to the smallest 16-bit
    // number, covering lengths that would move a position backwards or not at all if they were
    // used as a step.
    for (std::int16_t length : {std::int16_t{127}, std::int16_t{0}, std::int16_t{-1},
                                std::int16_t{-128}, std::int16_t{INT16_MIN}}) {
        SCOPED_TRACE(length);
        resetSharedBuffer();
        // The bad header's rate would be a format change, were it decoded.
        const Outcome outcome = run(Controller::Ready, {packet(kPad + header(96000, length) +
                                                               kPad + block(44100, A) + kPad),
                                                        packet(kPad)});
        // The valid block behind the bad header must still be found: skipping means passing over
        // that header, not giving up on the packet.
        EXPECT_EQ(outcome.ring, kStartMarks + A);
        EXPECT_EQ(withoutProcessWideLines(outcome.console), kStarted44);
    }
}

// The decoder's writes do not depend on where the capture cuts the stream,
// down to single bytes and headers cut after their sync bytes.
TEST_F(BlockDecoderTest, AnyPacketSizesGiveTheSameAudio) {
    // 438 bytes of audio with a complete header at offset 10. That is 428 bytes before the end,
    // outside the block's last 128, so it has to reach the ring as plain audio. In the other
    // string the sync bytes start at 150 of 180, only 30 before the end, and are taken as a
    // header: the format goes to 48000 Hz and, at the next real block, back to 44100 Hz.
    const std::string syncEarlyInAudio =
        std::string(10, 'd') + header(8000, 400) + std::string(300, 'd');
    // Sync bytes among a block's last 128 bytes are where the scan goes on.
    const std::string syncLateInAudio = std::string(150, 'e') + header(48000, 128).substr(0, 30);
    // No expected split line here: whether a block is split depends on the cut, which is just what
    // must not influence the rest.
    struct Stream {
        const char *name;
        std::string bytes;
        std::string ring;
        std::string console;
    };
    const Stream streams[] = {
        {"blocks, a header-only block, short lengths and sync bytes early in audio",
         kPad + block(44100, A) + block(44100, B, '/') + header(44100, 128) + kPad +
             header(22050, -7) + block(44100, syncEarlyInAudio) + block(44100, C) + zeros(24'000),
         kStartMarks + A + B + syncEarlyInAudio + C, kStarted44 + "State - Stopped\n"},
        {"sync bytes late in audio", kPad + block(44100, syncLateInAudio) + block(44100, B) +
                                         block(44100, C) + zeros(24'000),
         kStartMarks + B + C, kStarted44 + kStarted48 + kStarted44},
    };
    for (const Stream &stream : streams) {
        // Sizes around 128 put cuts just before, at and just after a header's end; the smallest
        // ones divide the sync bytes; the largest leaves only two packets.
        for (std::size_t size : {1, 2, 5, 6, 127, 128, 129, 600, 24'000}) {
            SCOPED_TRACE(std::string(stream.name) + ", packets of " + std::to_string(size));
            resetSharedBuffer();
            // One size fewer than the number of packets, as packets adds the rest itself. The
            // first stream has 25934 bytes: at 600 per packet, (25934 + 599) / 600 - 1 = 43 sizes,
            // and the last packet holds 134. Rounding up first avoids an empty last packet; the
            // stream must not be empty, or the unsigned subtraction would wrap.
            const std::vector<std::size_t> sizes((stream.bytes.size() + size - 1) / size - 1, size);
            const Outcome outcome = run(Controller::Ready, packets(stream.bytes, sizes), false);
            EXPECT_EQ(outcome.ring, stream.ring);
            // The false makes the filter drop the split lines as well, since their number varies
            // with the packet size.
            EXPECT_EQ(withoutProcessWideLines(outcome.console, false), stream.console);
        }
    }
}

// Checks the period of the block lines without knowing where the process-wide count stands, as
// earlier tests have already moved it.
TEST_F(BlockDecoderTest, PrintsTheBlockLinesForEveryTwoHundredthHeader) {
    // 128 + 4 = 132 bytes of block and 64 of silence make the 196 bytes that the second line
    // reports for the packet.
    const std::string onePacket = block(44100, "1234") + kPad;
    BlockDecoder decoder([] { return nullptr; }, nullptr);
    // Decodes exactly one header and returns just what it printed. With no controller the decoder
    // prints nothing else, so an empty string means that the block lines were left out.
    auto decodeOneHeader = [&] {
        testing::internal::CaptureStdout();
        decoder.decodePacket(onePacket.data(), static_cast<int>(onePacket.size()));
        ConsoleLines::instance().flush();
        return testing::internal::GetCapturedStdout();
    };
    const std::string lines = "*********Datalength is 132******************\n"
                              "*********Recorded buffer size is196******************\n";
    // Counts the silent headers before the first print. At most 200 are tried; if none of them
    // prints, the count reaches 200 and the assertion stops the test.
    int untilPrinted = 0;
    while (untilPrinted < 200 && decodeOneHeader() != lines) ++untilPrinted;
    ASSERT_LT(untilPrinted, 200);
    // After a printing header, 199 must stay silent and the next one print again, which together
    // fix the distance at 200.
    for (int i = 1; i < 200; ++i) {
        ASSERT_EQ(decodeOneHeader(), "") << "header " << i << " after the printed one";
    }
    EXPECT_EQ(decodeOneHeader(), lines);
}

// A process of its own, where no header has been found yet.
TEST(BlockDecoderProcessStart, FirstHeaderSinceProcessStartPrintsTheBlockLines) {
    // In this style GoogleTest starts the test binary anew for the child instead of only forking,
    // so the header count begins at zero however many tests ran before. The child compares the
    // text itself and reports through its exit code. Its numbers are 128 + 100 = 228 for the block
    // and 6 + 228 + 600 = 834 for the packet holding the header; the second packet, without a
    // header, adds no lines.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string first = zeros(6) + block(48000, std::string(100, 'x')) + zeros(600);
            const std::string second = zeros(600);
            BlockDecoder decoder([] { return nullptr; }, nullptr);
            testing::internal::CaptureStdout();
            decoder.decodePacket(first.data(), static_cast<int>(first.size()));
            decoder.decodePacket(second.data(), static_cast<int>(second.size()));
            ConsoleLines::instance().flush();
            const std::string console = testing::internal::GetCapturedStdout();
            std::cerr << console;
            std::exit(console == "*********Datalength is 228******************\n"
                                 "*********Recorded buffer size is834******************\n"
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(BlockDecoderTest, LogLinesReachTheDebugFile) {
    (void)run(Controller::Ready, {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms)});
    // Read only after run has flushed the queued lines. The path is derived from the application's
    // directory, which Qt can give only while a QCoreApplication exists.
    QFile file(QCoreApplication::applicationDirPath() + "/debugOutput.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray records = file.readAll();
    // Matches the separator in front and the closing quote and space behind as well as the text,
    // so the form of the record is tested too.
    EXPECT_TRUE(records.contains(" - Audio format change applied\" "));
    EXPECT_TRUE(records.contains(" - Too many itearations without header, terminating\" "));
}

// A renderer (re)started for a run of audio asks for the stream only later:
// a reader opened then starts at the block that made the decoder ask, where
// the controller's request mark lies; with no run begun by a request it
// starts live (empty here).
TEST_F(BlockDecoderTest, ANewReaderStartsAtTheBlockThatStartedTheRenderer) {
    // Only the bytes given to a late reader are compared here; ring and console contents for
    // similar steps are covered by the case table.
    struct RunCase {
        const char *name;
        Controller controller;
        std::vector<Step> steps;
        // Starts with the request mark when a request began the current run of audio. After a
        // pause it is empty again, although an earlier playNewStream took place.
        std::string newReader;
    };
    const RunCase runCases[] = {
        {"a new stream", Controller::Ready, {packet(block(44100, A) + kPad), packet(block(44100, B) + kPad), packet(kPad)},
         "<playNewStream>" + A + B},
        {"a new format", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(block(48000, B) + kPad), packet(block(48000, C) + kPad), packet(kPad)},
         "<playNewStream>" + B + C},
        {"audio back after a pause", Controller::Ready,
         {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms), packet(block(44100, B) + kPad),
          packet(kPad)},
         "<resumeStream>" + B},
        {"paused", Controller::Ready, {packet(block(44100, A) + kPad), packet(kPad), waitThenCycle(kGrace + 1ms)}, ""},
        // The renderer started on the card's format already reads: it lost nothing.
        {"blocks in the card's published format", Controller::Ready,
         {cardFormat(44100), packet(block(44100, A) + kPad), packet(kPad)}, ""},
        {"controller not ready", Controller::NotReady,
         {packet(block(44100, A) + kPad), packet(block(44100, B) + kPad), packet(kPad)}, ""},
    };
    for (const RunCase &c : runCases) {
        SCOPED_TRACE(c.name);
        resetSharedBuffer();
        EXPECT_EQ(run(c.controller, c.steps).newReader, c.newReader);
    }
}

namespace {

// What a cursor can take from the ring now, without waiting.
std::string drainRing(AudioRingBuffer::Cursor &cursor) {
    // Repeats until a read returns 0, so content larger than one chunk is collected in full. The
    // earliest possible time point as deadline has always passed already, which keeps the call
    // from waiting for more data.
    std::string out;
    std::array<char, 4096> chunk;
    while (const int n = audioRing.readAvailable(cursor, chunk.data(), static_cast<int>(chunk.size()), 1,
                                                 AudioRingBuffer::Clock::time_point::min())) {
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return out;
}

// A fixed seed gives the same bytes at each call within one build, so all feeds work on the same
// recording. Expectations come from comparing feeds and not from literal bytes, since the standard
// leaves the distribution's exact mapping to the library.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(n, '\0');
    for (char &b : out) b = static_cast<char>(byte(random));
    return out;
}

// A carrier stream as the card writes it, in runs of audio with a gap longer
// than the grace between them; each run is kept as its blocks and gaps.
using CarrierRun = std::vector<std::string>;
using Recording = std::vector<CarrierRun>;

// Three runs with the decoder's special cases packed together: changes of rate and sample size,
// header-only blocks, a too short length, state codes and sync bytes inside audio. The second run
// opens in 48000 Hz 16 bit, the format the first one ends in, so that the pause between them is
// followed by resumeStream and not by a new stream.
Recording recordedCarrier() {
    // Sync bytes among a block's last 128 bytes, where the scan goes on: the
    // header there is decoded, a header-only block of 96 kHz.
    const std::string syncLateInAudio = noise(170, 3) + header(96000, 128).substr(0, 40);
    // 448 bytes with sync bytes at 20, hence 428 before the end and plain audio; in the string
    // above they start 40 bytes before the end and are decoded.
    const std::string syncEarlyInAudio = noise(20, 4) + header(8000, 400) + noise(300, 5);
    // The first sync bytes end the audio: a cut there leaves only part of them.
    const std::string syncPrefixAtEnd = noise(250, 6) + "\x02\x03\x05";
    return {
        {kPad, header(44100, 128), block(44100, noise(300, 1)), block(44100, syncEarlyInAudio),
         block(44100, noise(3000, 2)), zeros(50), block(48000, noise(240, 7), '-', cardblock::kSampleSize24),
         header(22050, 5), block(48000, syncLateInAudio), block(48000, noise(180, 8), '/'),
         block(48000, syncPrefixAtEnd), zeros(20)},
        {block(48000, noise(400, 9)), block(44100, noise(200, 10), '-', cardblock::kSampleSize8),
         block(44100, noise(500, 11), '?'), header(32000, 128), zeros(30)},
        {block(32000, noise(600, 12)), block(32000, syncPrefixAtEnd)},
    };
}

// Offsets in this joined string are the common measure: the cut functions compute positions in it
// and feed slices it.
std::string joined(const CarrierRun &pieces) {
    std::string out;
    for (const std::string &piece : pieces) out += piece;
    return out;
}

// The ring's bytes and the controller's calls, in the order they came, with
// the stream header at each call; then the console.
struct Feed {
    // A single string, so that comparing two feeds also compares the order of audio and calls.
    std::string log;
    std::string console;
};

// Notes calls in a log outside the ring, in contrast to RecordingControl, so the ring carries the
// decoder's bytes alone. It keeps references to the log and the cursor, which must both outlive
// it.
class LoggingControl : public PlaybackControl {
public:
    LoggingControl(std::string &log, AudioRingBuffer::Cursor &cursor) : log_(log), cursor_(cursor) {}

    [[nodiscard]] bool isReady() const override { return true; }
    void playNewStream(const EndingStream &) override { note("playNewStream"); }
    void pauseStream(const EndingStream &) override { note("pauseStream"); }
    void resumeStream() override { note("resumeStream"); }

private:
    void note(const std::string &call) {
        // Draining first puts all audio written before the call ahead of it in the log. The cursor
        // is shared with feed, so no byte is logged twice.
        log_ += drainRing(cursor_) + "<" + call + " " + describeStreamHeader() + ">";
    }
    std::string &log_;
    AudioRingBuffer::Cursor &cursor_;
};

// Each run cut at the positions cutsOf gives for it, a packet and a wake-up
// each, then a gap past the grace. The decoder reads the clock at every
// header before it acts: there the ring is drained, so what a ring reset
// would hide is logged first.
Feed feed(const Recording &recording,
          const std::function<std::vector<std::size_t>(const CarrierRun &)> &cutsOf) {
    Feed out;
    // Begins behind the stale mark, which therefore does not enter the log.
    AudioRingBuffer::Cursor cursor = audioRing.cursorAtWritePosition();
    LoggingControl control(out.log, cursor);
    BlockDecoder::Clock::time_point now{};
    BlockDecoder decoder([&] { return &control; }, nullptr, kGrace, [&] {
        // Runs inside the decoder's own clock reading. Without it, audio erased by a reset for a
        // new format would be missing from the log, and how much was missing would depend on the
        // cuts.
        out.log += drainRing(cursor);
        return now;
    });
    testing::internal::CaptureStdout();
    for (const CarrierRun &run : recording) {
        const std::string bytes = joined(run);
        std::size_t from = 0;
        std::vector<std::size_t> cuts = cutsOf(run);
        // Adds the run's end when the cut list lacks it, so the tail is always fed; an empty list
        // thus means the run as one packet.
        if (cuts.empty() || cuts.back() != bytes.size()) cuts.push_back(bytes.size());
        for (std::size_t cut : cuts) {
            // Cuts must rise strictly and stay within the run, or the slice below would have no
            // bytes or reach past the string.
            if (cut <= from || cut > bytes.size()) {
                ADD_FAILURE() << "cut at " << cut << " after " << from << " of " << bytes.size();
                break;
            }
            decoder.decodePacket(bytes.data() + from, static_cast<int>(cut - from));
            decoder.endCycle();
            from = cut;
        }
        // 3001 ms, just past the grace, so the single wake-up below is enough for the pause. The
        // clock keeps adding up over the runs.
        now += kGrace + 1ms;
        decoder.endCycle();
    }
    // Collects audio that came after the last header or call, which nothing has drained yet.
    out.log += drainRing(cursor);
    ConsoleLines::instance().flush();
    out.console = withoutProcessWideLines(testing::internal::GetCapturedStdout(), false);
    return out;
}

// Leaves out the total itself because feed adds it: size 128 with a total of 300 gives 128 and
// 256. The size must not be 0, or the loop would not end.
std::vector<std::size_t> everyBytes(std::size_t size, std::size_t total) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < total; at += size) cuts.push_back(at);
    return cuts;
}

}  // namespace

// The ring receives the same bytes and the controller the same calls,
// between the same blocks, wherever the capture cuts the carrier.
TEST_F(BlockDecoderTest, EveryCutOfARecordingFeedsTheRingAsOneWholePacketDoes) {
    // The feed with an empty cut list is the reference that the others are measured against; it
    // relies on the reset done in SetUp.
    const Recording recording = recordedCarrier();
    const Feed whole = feed(recording, [](const auto &) { return std::vector<std::size_t>{}; });
    // The recording's own blocks, formats, pauses and quirks, so that an
    // equal feed means something.
    for (const char *expected : {"<playNewStream 44100Hz 16bit>", "<playNewStream 48000Hz 24bit>",
                                 "<playNewStream 96000Hz 16bit>", "<pauseStream 48000Hz 16bit>",
                                 "<resumeStream 48000Hz 16bit>", "<playNewStream 44100Hz 8bit>",
                                 "<playNewStream 32000Hz 16bit>", "<pauseStream 32000Hz 16bit>"}) {
        // Guards the reference itself: two feeds that both lacked these events would still be
        // equal.
        EXPECT_NE(whole.log.find(expected), std::string::npos) << expected;
    }
    EXPECT_NE(whole.console.find("State - Stopped\n"), std::string::npos);
    EXPECT_NE(whole.console.find("State - Undefined\n"), std::string::npos);

    struct Cutting {
        std::string name;
        std::function<std::vector<std::size_t>(const CarrierRun &)> cutsOf;
    };
    std::vector<Cutting> cuttings;
    for (std::size_t size : {1, 2, 3, 5, 127, 128, 129, 131, 1001, 4096}) {
        // The size is captured by value because the function is called long after this loop
        // variable is gone.
        cuttings.push_back({"packets of " + std::to_string(size),
                            [size](const auto &run) { return everyBytes(size, joined(run).size()); }});
    }
    // Running sums of the piece lengths: the first run gives 64, 192, 620 and so on, each the end
    // of one piece and the start of the next.
    const auto blockEnds = [](const CarrierRun &run) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        for (const std::string &piece : run) cuts.push_back(at += piece.size());
        return cuts;
    };
    cuttings.push_back({"whole blocks", blockEnds});
    cuttings.push_back({"the long block over three packets", [blockEnds](const auto &run) {
                            std::vector<std::size_t> cuts = blockEnds(run);
                            // Starts at 1 as it needs the end of the piece before. Only the
                            // 3128-byte block exceeds 3000: it starts at 1196, so cuts at 1326 and
                            // 2896 are inserted ahead of its end at 4324, the first of them 2
                            // bytes into the audio. Runs without such a piece keep their
                            // whole-block cuts.
                            for (std::size_t i = 1; i < run.size(); ++i) {
                                if (run[i].size() > 3000) {
                                    const std::size_t start = cuts[i - 1];
                                    cuts.insert(cuts.begin() + static_cast<std::ptrdiff_t>(i),
                                                {start + 130, start + 1700});
                                    break;
                                }
                            }
                            return cuts;
                        }});
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        cuttings.push_back({"random cuts, seed " + std::to_string(seed), [seed](const auto &run) {
                                // Seeded inside the function, so each call starts the sequence
                                // afresh and a failing seed can be repeated by itself.
                                std::mt19937 random(seed);
                                std::uniform_int_distribution<std::size_t> size(1, 700);
                                std::vector<std::size_t> cuts;
                                const std::size_t total = joined(run).size();
                                for (std::size_t at = size(random); at < total; at += size(random)) {
                                    cuts.push_back(at);
                                }
                                return cuts;
                            }});
    }
    for (const Cutting &cutting : cuttings) {
        SCOPED_TRACE(cutting.name);
        // Also needed after the reference feed, which left its own bytes and header behind.
        resetSharedBuffer();
        const Feed cut = feed(recording, cutting.cutsOf);
        EXPECT_EQ(cut.log, whole.log);
        EXPECT_EQ(cut.console, whole.console);
    }
}

// No later packet is needed: each packet's audio is in the ring once it is
// decoded, as far as the packet holds it, from every block whose header it
// completes.
TEST_F(BlockDecoderTest, AudioIsInTheRingAsSoonAsItsPacketIsDecoded) {
    // Where each block begins in the stream and what it carries, enough to compute the expected
    // ring for any number of bytes fed.
    struct Block {
        std::size_t start;
        std::string payload;
    };
    std::string stream = kPad;
    std::vector<Block> blocks;
    for (const std::string &payload : {A, std::string(), B, std::string(700, 'x'), C}) {
        // Recorded before the block is appended, while the stream's size is still the block's
        // offset. The growing count also sets the silence behind it, 3, 6, 9, 12 and 15 bytes, so
        // the blocks meet the packet borders at shifting positions.
        blocks.push_back({stream.size(), payload});
        stream += block(44100, payload) + std::string(blocks.size() * 3, '\0');
    }
    // The audio that must have arrived after fed bytes. The first block starts at 64, its payload
    // at 192: with 250 bytes fed, 58 of A are due. A block with an incomplete header adds nothing,
    // and the comparison also keeps the unsigned subtraction from wrapping; substr limits the rest
    // to the payload's length.
    const auto arrived = [&](std::size_t fed) {
        std::string out;
        for (const Block &b : blocks) {
            const std::size_t payloadStart = b.start + cardblock::kHeaderSize;
            if (payloadStart <= fed) out += b.payload.substr(0, fed - payloadStart);
        }
        return out;
    };
    for (std::size_t size : {1, 7, 127, 128, 129, 250, 336}) {
        SCOPED_TRACE("packets of " + std::to_string(size));
        resetSharedBuffer();
        // Its marks would land in the ring, so the exact comparison below also shows that the
        // controller is not called at all.
        RecordingControl control;
        BlockDecoder decoder([&] { return &control; }, nullptr);
        // The card's format: the blocks only add their audio.
        decoder.publishFormat(AudioFormat::pcm(44100, 2, 16));
        // Taken after the reset, so the stale mark lies behind it and only decoded audio is
        // collected.
        AudioRingBuffer::Cursor cursor = audioRing.cursorAtWritePosition();
        std::string ring;
        for (std::size_t at = 0; at < stream.size(); at += size) {
            // The last packet may be shorter; the stream has 2049 bytes, so packets of 250 end
            // with one of 49.
            const std::size_t n = std::min(size, stream.size() - at);
            decoder.decodePacket(stream.data() + at, static_cast<int>(n));
            ring += drainRing(cursor);
            // Compares all audio so far after each packet, without any endCycle, and stops at the
            // first packet whose audio is late, lost or early.
            ASSERT_EQ(ring, arrived(at + n)) << "after the packet ending at " << at + n;
        }
        // Confirms that the whole stream was delivered; the block with an empty payload
        // contributes no bytes.
        EXPECT_EQ(ring, A + B + std::string(700, 'x') + C);
    }
}
