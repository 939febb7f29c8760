/*
 * Checks how AudioRingBuffer hands one written run of bytes to independent readers, on one thread
 * and on several. The tests write a signal whose bytes follow from their place in it, read it back
 * through cursors, and compare with the bytes computed for the expected place. A cursor from
 * cursorAtWritePosition must be taken before the writes it is to see, while cursorForNewReader may
 * go back to a marked run start. A read gives its whole count, or silence after about a second;
 * readAvailable gives what is there, waiting until its deadline if there is nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "stream/AudioRingBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr int kCapacity = AudioRingBuffer::kCapacity;

// Byte n of a test signal; 251 is prime, so no two places of the ring hold
// the same run of bytes and any misplaced byte shows.
char signal(std::uint64_t n) { return static_cast<char>(n % 251 + 1); }

// The expected bytes for places from to from + count - 1. The values run from 1 to 251 and then
// start over: places 249, 250 and 251 give 250, 251 and 1. Zero does not occur, so signal and
// silence cannot be confused.
std::vector<char> signalBytes(std::uint64_t from, int count) {
    std::vector<char> bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<std::size_t>(i)] = signal(from + i);
    return bytes;
}

// Writes the signal from `from` on, in blocks.
void writeSignal(AudioRingBuffer &ring, std::uint64_t from, int count, int block = 4096) {
    for (int done = 0; done < count; done += block) {
        // The last block is cut to what is left: 1000 bytes in blocks of 4096 are one write of
        // 1000. A block as large as count makes the whole signal a single write, which some tests
        // depend on.
        const int n = std::min(block, count - done);
        ring.write(signalBytes(from + done, n).data(), n);
    }
}

// True for silence. Tests that expect silence fill the buffer with 'x' first, so a read that left
// it untouched fails here too.
bool allZero(const std::vector<char> &bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

}  // namespace

TEST(AudioRingBuffer, BufferedReadReturnsAtOnceWithTheOldestBytes) {
    AudioRingBuffer ring;
    // Taken before the write; a cursor taken after it would start behind these 1000 bytes and the
    // read would find nothing.
    auto cursor = ring.cursorAtWritePosition();
    writeSignal(ring, 0, 1000);

    std::vector<char> out(600);
    const auto start = Clock::now();
    // The last argument is the frame size; with 1, any byte is a place to start from.
    ring.read(cursor, out.data(), 600, 1);
    EXPECT_LT(since(start), milliseconds(100));
    EXPECT_EQ(out, signalBytes(0, 600));

    std::vector<char> rest(400);
    ring.read(cursor, rest.data(), 400, 1);
    EXPECT_EQ(rest, signalBytes(600, 400)) << "what remained stays for the next read";
}

TEST(AudioRingBuffer, UnderrunGivesSilenceAfterAboutASecondAndConsumesNothing) {
    AudioRingBuffer ring;
    auto cursor = ring.cursorAtWritePosition();
    writeSignal(ring, 0, 100);

    std::vector<char> out(200, 'x');
    const auto start = Clock::now();
    ring.read(cursor, out.data(), 200, 1);
    // A little under the second, to allow for timing; the upper bound is wide so that a loaded
    // machine still passes.
    EXPECT_GE(since(start), milliseconds(900));
    EXPECT_LT(since(start), milliseconds(3000));
    EXPECT_TRUE(allZero(out));

    // Bytes 100 to 199 complete the 200 asked for. Had the failed read moved the cursor, bytes 0
    // to 99 would be missing here.
    writeSignal(ring, 100, 100);
    ring.read(cursor, out.data(), 200, 1);
    EXPECT_EQ(out, signalBytes(0, 200)) << "the earlier bytes were kept";
}

TEST(AudioRingBuffer, DataArrivingDuringTheWaitIsTakenAsItIsWritten) {
    AudioRingBuffer ring;
    auto cursor = ring.cursorAtWritePosition();
    std::thread writer([&] {
        // Long enough for the main thread to be waiting inside read when the bytes come. The clock
        // starts after this thread does, so part of the 35 ms may already be over; hence the lower
        // bound of only 20 ms.
        std::this_thread::sleep_for(milliseconds(35));
        writeSignal(ring, 0, 256);
    });
    std::vector<char> out(256);
    const auto start = Clock::now();
    ring.read(cursor, out.data(), 256, 1);
    const auto took = since(start);
    writer.join();
    EXPECT_EQ(out, signalBytes(0, 256));
    EXPECT_GE(took, milliseconds(20));
    EXPECT_LT(took, milliseconds(500)) << "woken by the write, not after a full second";
}

TEST(AudioRingBuffer, ReadLargerThanTheCapacityIsAlwaysSilence) {
    AudioRingBuffer ring;
    auto cursor = ring.cursorAtWritePosition();
    // Fills the ring completely, so the silence below is due to the size of the request and not to
    // a lack of audio.
    writeSignal(ring, 0, kCapacity, 65536);
    std::vector<char> out(kCapacity + 1, 'x');
    ring.read(cursor, out.data(), kCapacity + 1, 1);
    EXPECT_TRUE(allZero(out));
}

TEST(AudioRingBuffer, WritesAndReadsAcrossTheEndOfStorageKeepTheOrder) {
    AudioRingBuffer ring;
    auto cursor = ring.cursorAtWritePosition();
    std::vector<char> out(kCapacity - 100);
    // Brings the write position and the cursor to 100 bytes before the end of storage. Of the next
    // 300 bytes, 100 go there and 200 at the beginning.
    writeSignal(ring, 0, kCapacity - 100, 65536);
    ring.read(cursor, out.data(), kCapacity - 100, 1);

    writeSignal(ring, kCapacity - 100, 300, 300);  // wraps inside one write
    std::vector<char> across(300);
    ring.read(cursor, across.data(), 300, 1);      // wraps inside one read
    EXPECT_EQ(across, signalBytes(kCapacity - 100, 300));
}

TEST(AudioRingBuffer, ResetEmptiesTheRingForEveryReader) {
    AudioRingBuffer ring;
    auto first = ring.cursorAtWritePosition();
    auto second = ring.cursorAtWritePosition();
    writeSignal(ring, 0, 500);
    ring.reset();

    std::vector<char> out(100, 'x');
    ring.read(first, out.data(), 100, 1);
    EXPECT_TRUE(allZero(out)) << "old audio is gone; the read waited for new audio";

    // Goes on at place 1000, whose byte is 248, while the dropped audio began with 1; old bytes
    // coming back would show.
    writeSignal(ring, 1000, 100);
    ring.read(first, out.data(), 100, 1);
    EXPECT_EQ(out, signalBytes(1000, 100));
    // This cursor has not been read before and still stood at the dropped 500 bytes; it too must
    // go on with the new audio.
    ring.read(second, out.data(), 100, 1);
    EXPECT_EQ(out, signalBytes(1000, 100));
}

TEST(AudioRingBuffer, NewReaderSeesOnlyAudioWrittenAfterIt) {
    AudioRingBuffer ring;
    auto early = ring.cursorAtWritePosition();
    writeSignal(ring, 0, 300);
    auto late = ring.cursorAtWritePosition();
    writeSignal(ring, 300, 300);

    std::vector<char> out(300);
    ring.read(late, out.data(), 300, 1);
    EXPECT_EQ(out, signalBytes(300, 300));
    std::vector<char> all(600);
    ring.read(early, all.data(), 600, 1);
    EXPECT_EQ(all, signalBytes(0, 600)) << "the new reader took nothing from the old one";
}

// A renderer started for a run of audio asks for the stream only later; its
// reader gets the run from its start while that is recent and still held.
TEST(AudioRingBuffer, ANewReaderStartsAtARecentRunStartElseLive) {
    constexpr std::uint32_t kRate = 8000;  // bytes a second
    // 2400 bytes.
    constexpr int kMs300 = kRate * 3 / 10;
    constexpr std::uint64_t kMark = 1000;
    // Stands for "where the writing had got to when the reader opened"; the comparison at the end
    // of the loop puts the real place in.
    constexpr std::uint64_t kLive = UINT64_MAX;
    struct Case {
        const char *name;
        // After the mark at kMark; returns how far the signal was written.
        std::function<std::uint64_t(AudioRingBuffer &)> after;
        std::uint64_t startsAt;
    };
    const Case cases[] = {
        {"300 ms after the mark", [](AudioRingBuffer &ring) {
             writeSignal(ring, kMark, kMs300);
             return kMark + kMs300;
         }, kMark},
        {"5 s after the mark", [](AudioRingBuffer &ring) {
             // 40,000 bytes, so the reader opens at place 41,000 and still goes back to 1000.
             writeSignal(ring, kMark, kRate * 5);
             return kMark + kRate * 5;
         }, kMark},
        {"10 s after the mark", [](AudioRingBuffer &ring) {
             // 80,000 bytes, which the ring still holds: it is the age of the mark that makes the
             // reader start live, not lost audio.
             writeSignal(ring, kMark, kRate * 10);
             return kMark + kRate * 10;
         }, kLive},
        {"the run ended", [](AudioRingBuffer &ring) {
             writeSignal(ring, kMark, kMs300);
             // The mark is just as recent as in the first case; ending the run is what takes it
             // out of use.
             ring.endRun();
             return kMark + kMs300;
         }, kLive},
        {"a reset without a new run", [](AudioRingBuffer &ring) {
             writeSignal(ring, kMark, kMs300);
             // The reset drops the mark together with the audio, so the reader starts with what is
             // written next, at place 3400.
             ring.reset();
             return kMark + kMs300;
         }, kLive},
        // Its renderer first plays out the old stream: the reach grows by that.
        {"7 s after the mark of a renderer held 3 s", [](AudioRingBuffer &ring) {
             // Nothing was written since the loop's own mark, so this replaces it at the same
             // place and adds the hold.
             ring.markRunStart(kRate, std::chrono::seconds(3));
             writeSignal(ring, kMark, kRate * 7);
             return kMark + kRate * 7;
         }, kMark},
        // A new format: the ring is reset and its run marked anew.
        {"a new format's run", [](AudioRingBuffer &ring) {
             writeSignal(ring, kMark, kMs300);
             ring.reset();
             // Has to follow the reset, which would drop the mark. It stands at place 3400; at the
             // doubled rate the 2400 bytes after it last 150 ms.
             ring.markRunStart(kRate * 2);
             writeSignal(ring, kMark + kMs300, kMs300);
             return kMark + 2 * kMs300;
         }, kMark + kMs300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AudioRingBuffer ring;
        writeSignal(ring, 0, kMark);
        ring.markRunStart(kRate);
        const std::uint64_t end = c.after(ring);
        auto cursor = ring.cursorForNewReader();
        // Gives a reader that starts live something to read; without it that read would wait and
        // return silence.
        writeSignal(ring, end, 100);  // what comes after the reader opened
        std::vector<char> out(100);
        ring.read(cursor, out.data(), 100, 4);
        EXPECT_EQ(out, signalBytes(c.startsAt == kLive ? end : c.startsAt, 100));
    }
}

TEST(AudioRingBuffer, NoRunMarkedStartsLiveAndARunOverrunByTheRingAtItsOldestAudio) {
    AudioRingBuffer ring;
    writeSignal(ring, 0, 1000);
    auto unmarked = ring.cursorForNewReader();
    writeSignal(ring, 1000, 100);
    std::vector<char> out(100);
    ring.read(unmarked, out.data(), 100, 4);
    EXPECT_EQ(out, signalBytes(1000, 100));

    // At this rate the whole ring is a tenth of a second, so the age of the mark plays no part and
    // the capacity alone decides.
    ring.markRunStart(10 * kCapacity);  // a reach the ring cannot hold
    // The run starts at 1100 and the writing ends at capacity + 2100, so the oldest byte held is
    // 2100. That is 1000 bytes into the run, a whole number of 4-byte frames, and needs no
    // rounding.
    writeSignal(ring, 1100, kCapacity + 1000, 48000);
    auto overrun = ring.cursorForNewReader();
    ring.read(overrun, out.data(), 100, 4);
    EXPECT_EQ(out, signalBytes(2100, 100)) << "the oldest held, on the run's frames";
}

// The hold leaves the ring room to keep the run's start until the renderer's
// request, as late (after its hold) as the last one came.
TEST(AudioRingBuffer, TheHoldRoomIsWhatTheRingKeepsBeyondTheLastRequestsLag) {
    using std::chrono::milliseconds;
    constexpr std::uint32_t kRate = kCapacity / 10;  // the ring holds 10 s
    AudioRingBuffer ring;
    EXPECT_EQ(ring.holdRoom(kRate), milliseconds(10'000) - AudioRingBuffer::kAssumedStartLag - milliseconds(250))
        << "before any request";
    // Without a byte rate no time can be reckoned, and the answer is no room.
    EXPECT_EQ(ring.holdRoom(0), milliseconds(0));

    ring.markRunStart(kRate, milliseconds(2000));
    writeSignal(ring, 0, kRate * 3);  // asked 3 s after the start, 2 s of it held
    (void)ring.cursorForNewReader();
    // The request came 3 s after the mark, 2 s of them held, so its lag is 1 s. Of the 10 s in the
    // ring, 8.75 s remain after the lag and the 250 ms margin.
    EXPECT_EQ(ring.holdRoom(kRate), milliseconds(10'000 - 1000 - 250));
    // At eight times the rate the ring holds 1250 ms, and 1250 - 1000 - 250 is exactly 0.
    EXPECT_EQ(ring.holdRoom(kRate * 8), milliseconds(0)) << "1.25 s held: no room beyond the lag";
}

// The hold decided once the renderer told its position widens the reach of
// that run alone, and is what the next room is reckoned from.
TEST(AudioRingBuffer, AHoldDecidedLaterWidensThatRunsReachOnly) {
    constexpr std::uint32_t kRate = 96'000 * 6;
    // Opens a reader 9 s after the mark and tells whether it got the run's first 60 bytes, ten
    // frames. Opening it also counts as the request from which holdRoom takes its lag. A live
    // start would give place 5,184,000, whose byte is 98 and not 1, so the two cannot be mixed up.
    const auto startsAtMark = [](AudioRingBuffer &ring, std::uint64_t mark) {
        auto cursor = ring.cursorForNewReader();
        writeSignal(ring, mark + kRate * 9, 60);
        std::vector<char> out(60);
        ring.read(cursor, out.data(), 60, 6);
        return out == signalBytes(mark, 60);
    };
    AudioRingBuffer ring;
    ring.markRunStart(kRate, milliseconds(1000));
    // runCount read right after the mark names that run; the 5 s take the place of the 1 s given
    // with the mark.
    ring.holdRun(ring.runCount(), milliseconds(5000));
    writeSignal(ring, 0, kRate * 9);  // asked 9 s in: held 5 s, 4 s late
    EXPECT_TRUE(startsAtMark(ring, 0)) << "the later hold's reach";
    // At this rate the ring holds 12 s. The request came after 9 s, 5 s of them held, which leaves
    // a lag of 4 s and a room of 7750 ms.
    EXPECT_EQ(ring.holdRoom(kRate), milliseconds(12'000 - 4000 - 250));

    AudioRingBuffer older;
    older.markRunStart(kRate, milliseconds(1000));
    // Kept before the next mark, so that it names the run about to be replaced.
    const std::uint64_t run = older.runCount();
    older.markRunStart(kRate);
    // Must change nothing: the current run has no hold, and 9 s is beyond its reach, so the reader
    // starts live.
    older.holdRun(run, milliseconds(5000));
    writeSignal(older, 0, kRate * 9);
    EXPECT_FALSE(startsAtMark(older, 0)) << "a hold for a run since replaced";
}

// A reader that knows the reset count of its format gets nothing the ring
// receives after a later reset, and learns of it at once.
TEST(AudioRingBuffer, AReadForAnOlderResetCountGetsNothingWrittenAfterTheReset) {
    AudioRingBuffer ring;
    auto cursor = ring.cursorAtWritePosition();
    const std::uint64_t seen = ring.resetCount();
    std::vector<char> out(100);
    writeSignal(ring, 0, 100);
    // Leaves 50 bytes unread, which the reset must drop for this cursor.
    EXPECT_EQ(ring.readAvailable(cursor, out.data(), 50, 4, Clock::now(), seen), 50);
    ring.reset();
    writeSignal(ring, 100, 100);
    const auto asked = Clock::now();
    // The ring holds 100 new bytes and the deadline is 5 s away, yet the old count has to give 0
    // without waiting.
    EXPECT_EQ(ring.readAvailable(cursor, out.data(), 100, 4, asked + std::chrono::seconds(5), seen), 0);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    // The same cursor with the current count gets the new bytes, from the first one after the
    // reset.
    EXPECT_EQ(ring.readAvailable(cursor, out.data(), 100, 4, Clock::now(), ring.resetCount()), 100);
    EXPECT_EQ(out, signalBytes(100, 100));
}

TEST(AudioRingBuffer, TwoNewReadersBothStartAtTheRunStart) {
    AudioRingBuffer ring;
    writeSignal(ring, 0, 500);
    ring.markRunStart(176'400);
    writeSignal(ring, 500, 52'920);  // 300 ms
    auto first = ring.cursorForNewReader();
    std::vector<char> out(52'920);
    ring.read(first, out.data(), 52'920, 4);
    // Opened once the first reader has taken the whole run, to show that reading does not use up
    // the run start.
    auto second = ring.cursorForNewReader();
    EXPECT_EQ(out, signalBytes(500, 52'920));
    ring.read(second, out.data(), 52'920, 4);
    EXPECT_EQ(out, signalBytes(500, 52'920)) << "the first reader moved only its own cursor";
}

TEST(AudioRingBuffer, OverrunContinuesAtOldestHeldAudioOnAWholeFrame) {
    struct Case {
        // A frame size of 0 is among the cases and must act like 1: overrun by 3, the reader
        // resumes at 3.
        int frameSize, overrunBy;
        std::uint64_t resumesAt;
    };
    // Behind by capacity + overrunBy: the oldest held byte is at overrunBy;
    // the reader resumes at the first frame boundary at or after it.
    const Case cases[] = {{6, 10, 12}, {4, 8, 8}, {1, 3, 3}, {0, 3, 3}, {8, 1, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frameSize << " overrun " << c.overrunBy);
        AudioRingBuffer ring;
        auto cursor = ring.cursorAtWritePosition();
        // Frames count from place 0, where the cursor stood. With 6-byte frames and an overrun of
        // 10, bytes 0 to 9 are gone, 10 and 11 are the tail of a cut frame, and reading resumes at
        // 12.
        writeSignal(ring, 0, kCapacity + c.overrunBy, 48000);

        std::vector<char> out(4800);
        ring.read(cursor, out.data(), 4800, c.frameSize);
        EXPECT_EQ(out, signalBytes(c.resumesAt, 4800)) << "only held bytes, in order";
    }
}

TEST(AudioRingBuffer, OneWriteLargerThanTheCapacityKeepsItsNewestBytes) {
    AudioRingBuffer ring;
    auto cursor = ring.cursorAtWritePosition();
    // Block and count are equal, so this is one call to write. The first 500 bytes do not fit; 500
    // is a multiple of the 4-byte frame, so the reader resumes exactly there.
    writeSignal(ring, 0, kCapacity + 500, kCapacity + 500);
    std::vector<char> out(1000);
    ring.read(cursor, out.data(), 1000, 4);
    EXPECT_EQ(out, signalBytes(500, 1000));
}

// Run under ThreadSanitizer too (the tsan preset).
TEST(AudioRingBufferConcurrency, SimultaneousReadersEachReceiveTheCompleteAudio) {
    AudioRingBuffer ring;
    constexpr int kReaders = 3;
    constexpr int kBlock = 1764;  // 10 ms of 44.1 kHz 16-bit stereo
    constexpr int kBlocks = 200;
    std::vector<AudioRingBuffer::Cursor> cursors;
    // Taken before the first write, so that each reader is due the audio from place 0.
    for (int i = 0; i < kReaders; ++i) cursors.push_back(ring.cursorAtWritePosition());

    std::vector<std::vector<char>> received(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            // Different read sizes on purpose: readers need not keep step.
            const int size = 1000 + 700 * r;
            std::vector<char> chunk(static_cast<std::size_t>(size));
            // Stops when another full chunk would go past the 352,800 bytes written, since that
            // read would end in silence. With 1700-byte chunks that is 207 reads, 351,900 bytes;
            // the rest stays unread.
            while (received[r].size() + size <= static_cast<std::size_t>(kBlock) * kBlocks) {
                ring.read(cursors[r], chunk.data(), size, 4);
                // Each thread touches only its own cursor and its own vector, and the main thread
                // looks at them after the joins, so no lock is needed here.
                received[r].insert(received[r].end(), chunk.begin(), chunk.end());
            }
        });
    }
    for (int b = 0; b < kBlocks; ++b) {
        writeSignal(ring, static_cast<std::uint64_t>(b) * kBlock, kBlock, kBlock);
        std::this_thread::sleep_for(milliseconds(1));
    }
    for (auto &reader : readers) reader.join();
    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(received[r], signalBytes(0, static_cast<int>(received[r].size())));
    }
}

TEST(AudioRingBufferConcurrency, NoReaderOrWriterWaitsForAnotherReadersWait) {
    AudioRingBuffer ring;
    auto waiting = ring.cursorAtWritePosition();
    // Atomic because the main thread looks at it while the waiter may be setting it.
    std::atomic<bool> waitingDone{false};
    std::thread waiter([&] {
        std::vector<char> out(100000);
        ring.read(waiting, out.data(), 100000, 1);  // nothing like that much arrives
        waitingDone = true;
    });
    std::this_thread::sleep_for(milliseconds(50));  // let it start waiting

    auto fresh = ring.cursorAtWritePosition();
    const auto start = Clock::now();
    // These 500 bytes reach the waiting reader too, but are far from its 100,000, so it goes on
    // waiting.
    writeSignal(ring, 0, 500);
    EXPECT_LT(since(start), milliseconds(50)) << "the writer did not wait";
    std::vector<char> out(500);
    ring.read(fresh, out.data(), 500, 1);
    EXPECT_LT(since(start), milliseconds(300)) << "the new reader did not wait for the other";
    // Has to come before the join, which lasts until the waiter's read has given up.
    EXPECT_FALSE(waitingDone) << "the first reader is still waiting";
    EXPECT_EQ(out, signalBytes(0, 500));
    waiter.join();
}

// Reads that take what is ready, in any pattern of sizes, give exactly the
// bytes that all-or-nothing reads from the same cursor give: the ring's bytes
// from the cursor's place, in order. Two readers at once, one of them
// created while the writer is at work, each get the complete audio.
// Run under ThreadSanitizer too (the tsan preset).
TEST(AudioRingBufferConcurrency, ReadsOfWhatIsReadyGiveTheBytesOfAllOrNothingReads) {
    struct Pattern {
        const char *name;
        // Some sizes are smaller than a frame: a read may end inside one, and the next must go on
        // from there.
        std::vector<int> sizes;  // used in turn
        int frameSize;
    };
    const Pattern patterns[] = {{"1 byte", {1}, 4},
                                {"odd sizes", {7, 1001, 3, 4099}, 4},
                                {"64 KiB", {65536}, 6},
                                {"frames and less", {6, 5, 12}, 6}};
    constexpr int kBlock = 1764;
    constexpr int kBlocks = 120;
    for (const Pattern &pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        AudioRingBuffer ring;
        // Kept const as a starting place: the readers work on copies, so the same audio can be
        // read again from here below.
        const AudioRingBuffer::Cursor first = ring.cursorAtWritePosition();
        std::atomic<int> blocksWritten{0};
        std::thread writer([&] {
            for (int b = 0; b < kBlocks; ++b) {
                writeSignal(ring, static_cast<std::uint64_t>(b) * kBlock, kBlock, kBlock);
                ++blocksWritten;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        while (blocksWritten < kBlocks / 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
        // At least 60 of the 120 blocks are written by now, so this reader starts in the middle of
        // the audio.
        const AudioRingBuffer::Cursor late = ring.cursorAtWritePosition();

        auto readPattern = [&](AudioRingBuffer::Cursor cursor, std::vector<char> &out, bool &shapeOk) {
            std::vector<char> chunk(65536);
            for (std::size_t turn = 0;; ++turn) {
                const int size = pattern.sizes[turn % pattern.sizes.size()];
                // The deadline is far longer than the writer's pauses of 300 microseconds, so a 0
                // can be taken to mean that no more is coming.
                const int n = ring.readAvailable(cursor, chunk.data(), size, pattern.frameSize,
                                                 Clock::now() + milliseconds(500));
                if (n == 0) return;  // the writer is done
                shapeOk = shapeOk && n >= 1 && n <= size;
                out.insert(out.end(), chunk.begin(), chunk.begin() + n);
            }
        };
        std::vector<char> fromFirst, fromLate;
        bool firstShapeOk = true, lateShapeOk = true;
        std::thread lateReader([&] { readPattern(late, fromLate, lateShapeOk); });
        readPattern(first, fromFirst, firstShapeOk);
        lateReader.join();
        writer.join();
        EXPECT_TRUE(firstShapeOk && lateShapeOk) << "every read gave 1 to its count of bytes";

        // The pairs hold copies of the two cursors, which read may move.
        for (auto [cursor, got] : {std::pair{first, &fromFirst}, std::pair{late, &fromLate}}) {
            ASSERT_FALSE(got->empty());
            std::vector<char> allOrNothing(got->size());
            // The 211,680 bytes written are well below the capacity, so the ring still holds them
            // for this second pass.
            ring.read(cursor, allOrNothing.data(), static_cast<int>(allOrNothing.size()), pattern.frameSize);
            EXPECT_EQ(*got, allOrNothing);
        }
        EXPECT_EQ(fromFirst, signalBytes(0, kBlock * kBlocks));
        // Both readers went on to the end of the audio, so the difference in length is the place
        // where the late one started.
        const std::size_t lateStart = fromFirst.size() - fromLate.size();
        EXPECT_EQ(lateStart % kBlock, 0u) << "a reader starts between two writes";
        EXPECT_EQ(fromLate, signalBytes(lateStart, static_cast<int>(fromLate.size())));
    }
}

TEST(AudioRingBuffer, AReadOfWhatIsReadyTakesWhatIsThereAndWakesOnAWrite) {
    AudioRingBuffer ring;
    auto cursor = ring.cursorAtWritePosition();
    writeSignal(ring, 0, 1000);
    std::vector<char> out(4096);
    // With the deadline already reached the call does not wait. 1000 is no multiple of 6: the
    // count is not rounded to whole frames.
    EXPECT_EQ(ring.readAvailable(cursor, out.data(), 4096, 6, Clock::now()), 1000) << "all there is";
    writeSignal(ring, 1000, 1000);
    EXPECT_EQ(ring.readAvailable(cursor, out.data(), 100, 6, Clock::now()), 100) << "as much as asked";
    // Less than a frame is given as well. The cursor stood at 1100, after the 1000 and the 100
    // bytes taken before.
    EXPECT_EQ(ring.readAvailable(cursor, out.data(), 5, 6, Clock::now()), 5);
    EXPECT_EQ(std::vector<char>(out.begin(), out.begin() + 5), signalBytes(1100, 5));

    // Room for the 895 bytes still unread, which have to be out of the way before the next read
    // can find nothing.
    std::vector<char> rest(4096);
    (void)ring.readAvailable(cursor, rest.data(), 4096, 6, Clock::now());
    EXPECT_EQ(ring.readAvailable(cursor, out.data(), 4096, 6, Clock::now() + milliseconds(20)), 0)
        << "nothing by the deadline";

    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(30));
        writeSignal(ring, 2000, 240);
    });
    const auto start = Clock::now();
    const int n = ring.readAvailable(cursor, out.data(), 4096, 6, Clock::now() + std::chrono::seconds(5));
    writer.join();
    // The 240 bytes come in one write, so the woken reader gets them together.
    EXPECT_EQ(n, 240);
    EXPECT_LT(since(start), milliseconds(2000)) << "woken by the write, not by the deadline";
}
