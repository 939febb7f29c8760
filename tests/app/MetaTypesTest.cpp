/*
 * Checks that registerMetaTypes makes AudioFormat available to Qt under its name, and that a
 * QVariant built from that type returns an equal value.
 */
#include "app/MetaTypes.h"

#include "stream/AudioFormat.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

namespace {

TEST(MetaTypes, AudioFormatIsKnownByNameAndCopiesWhole) {
    registerMetaTypes();
    const QMetaType byName = QMetaType::fromName("AudioFormat");
    ASSERT_TRUE(byName.isValid());
    EXPECT_EQ(byName, QMetaType::fromType<AudioFormat>());

    const AudioFormat format = AudioFormat::pcm(192000, 2, 24);
    // Copies through the type looked up by name, so the lookup is tested together with the
    // copying.
    const QVariant copy(byName, &format);
    EXPECT_EQ(copy.value<AudioFormat>(), format);
}

}  // namespace
