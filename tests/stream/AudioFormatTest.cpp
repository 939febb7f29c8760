/*
 * Checks equality of AudioFormat, between a default object and pcm() formats and between formats
 * that differ in a single field.
 */
#include <gtest/gtest.h>

#include "stream/AudioFormat.h"

TEST(AudioFormat, DefaultStandsForNoDecodedFormat) {
    const AudioFormat none;
    EXPECT_NE(none, AudioFormat::pcm(44100, 2, 16));
    // Even an all-zero decoded format differs from "none": its codec is set.
    EXPECT_NE(none, AudioFormat::pcm(0, 0, 0));
    EXPECT_EQ(none, AudioFormat{});
}

TEST(AudioFormat, EveryFieldTakesPartInComparison) {
    const AudioFormat base = AudioFormat::pcm(44100, 2, 16);
    EXPECT_EQ(base, AudioFormat::pcm(44100, 2, 16));
    EXPECT_NE(base, AudioFormat::pcm(48000, 2, 16));
    EXPECT_NE(base, AudioFormat::pcm(44100, 1, 16));
    EXPECT_NE(base, AudioFormat::pcm(44100, 2, 24));
    // pcm() takes three values, so the remaining fields are changed directly. Each change starts
    // from a fresh copy of base, so just one field differs, provided pcm() itself sets other
    // values than these.
    AudioFormat other = base;
    other.byteOrder = AudioFormat::ByteOrder::BigEndian;
    EXPECT_NE(base, other);
    other = base;
    other.sampleType = AudioFormat::SampleType::SignedInt;
    EXPECT_NE(base, other);
    other = base;
    other.codec = "audio/x-raw";
    EXPECT_NE(base, other);
}
