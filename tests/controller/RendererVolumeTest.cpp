// The connected renderer's volume and mute as the controller keeps them:
// what goes to the renderer at connection and when the user sets them, what
// it tells back, and what is remembered for each renderer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QSettings>
#include <QSignalSpy>

#include "controller/RendererVolume.h"

namespace {

using Sent = std::vector<std::string>;

// Writes down each action as text in the order it comes, so the tests can check the sequence as
// well as the values. With goesOut false it reports that the action could not go.
class RecordedActions : public RendererVolume::Actions {
public:
    bool askVolumeAndMute() override { return record("ask"); }
    bool sendVolume(int percent) override { return record("volume " + std::to_string(percent)); }
    bool sendMute(bool muted) override { return record(muted ? "mute on" : "mute off"); }

    Sent sent;
    bool goesOut = true;

private:
    bool record(std::string action) {
        // Recorded before the outcome, so sent lists attempts too, not just what went out.
        sent.push_back(std::move(action));
        return goesOut;
    }
};

class RendererVolumeTest : public testing::Test {
protected:
    // Settings outlast a run, and a volume left from one would be sent at connection and break the
    // expected sequences.
    void SetUp() override {
        QSettings settings("Halvern", "Veltrane");
        settings.remove(RendererVolume::kVolumeGroup);
        settings.remove(RendererVolume::kMuteGroup);
    }

    // Declared before volume, which takes a reference to it and must be destroyed first.
    RecordedActions actions;
    RendererVolume volume{actions};
};

TEST_F(RendererVolumeTest, ARendererTheUserNeverSetKeepsItsOwnVolume) {
    QSignalSpy changed(&volume, &RendererVolume::changed);
    volume.rendererConnected("uuid:kitchen");
    EXPECT_EQ(actions.sent, Sent{"ask"});
    EXPECT_EQ(volume.renderer(), "uuid:kitchen");
    EXPECT_EQ(volume.volume(), std::nullopt);

    volume.volumeReported("uuid:kitchen", 35);
    volume.muteReported("uuid:kitchen", false);
    EXPECT_EQ(volume.volume(), 35);
    EXPECT_EQ(volume.muted(), false);
    // A report that changes nothing is no change; another renderer's is ignored.
    volume.volumeReported("uuid:kitchen", 35);
    volume.volumeReported("uuid:study", 80);
    volume.muteReported("uuid:study", true);
    EXPECT_EQ(volume.volume(), 35);
    EXPECT_EQ(volume.muted(), false);
    // The three are the connection, the volume of 35 and the mute state; the repeated 35 and the
    // study's two reports add none.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(RendererVolume::rememberedVolume("uuid:kitchen"), std::nullopt)
        << "the renderer's word is not the user's";
}

TEST_F(RendererVolumeTest, WhatTheUserSetsGoesOutAndComesBackAtTheNextConnection) {
    volume.rendererConnected("uuid:kitchen");
    EXPECT_TRUE(volume.setVolume(140));  // clamped
    EXPECT_TRUE(volume.setMuted(true));
    // 140 is cut to 100, and both values show at once, without a report from the renderer.
    EXPECT_EQ(volume.volume(), 100);
    EXPECT_EQ(volume.muted(), true);

    volume.rendererConnected("uuid:study");
    EXPECT_EQ(volume.volume(), std::nullopt) << "the kitchen's values are not the study's";
    EXPECT_TRUE(volume.setVolume(20));

    actions.sent.clear();
    volume.rendererConnected("uuid:kitchen");
    // What the user set goes out first and the question last, so the answer tells the state after
    // it.
    EXPECT_EQ(actions.sent, (Sent{"volume 100", "mute on", "ask"}));
    actions.sent.clear();
    volume.rendererConnected("uuid:study");
    EXPECT_EQ(actions.sent, (Sent{"volume 20", "ask"}));
    EXPECT_EQ(RendererVolume::rememberedVolume("uuid:study"), 20);
    EXPECT_EQ(RendererVolume::rememberedMute("uuid:study"), std::nullopt);
}

TEST_F(RendererVolumeTest, UuidsWithAnyCharactersAreKeptApart) {
    // '/' would be a settings group, '\\' and '%' an escape, in a plain key.
    const QString slashed = "uuid:a/b", escaped = "uuid:a%2Fb", backslashed = "uuid:a\\b";
    volume.rendererConnected(slashed);
    ASSERT_TRUE(volume.setVolume(11));
    volume.rendererConnected(escaped);
    ASSERT_TRUE(volume.setVolume(22));
    volume.rendererConnected(backslashed);
    ASSERT_TRUE(volume.setVolume(33));
    // Read back after all three writes: had two uuids shared a key, the earlier would now show the
    // later's value, such as 22 for 11.
    EXPECT_EQ(RendererVolume::rememberedVolume(slashed), 11);
    EXPECT_EQ(RendererVolume::rememberedVolume(escaped), 22);
    EXPECT_EQ(RendererVolume::rememberedVolume(backslashed), 33);
    EXPECT_EQ(RendererVolume::rememberedVolume("uuid:a"), std::nullopt);
}

TEST_F(RendererVolumeTest, NothingIsSetOrKeptWithoutARendererOrWhenTheActionCannotGo) {
    // With no renderer connected a setting is refused before any action is tried.
    EXPECT_FALSE(volume.setVolume(50));
    EXPECT_FALSE(volume.setMuted(true));
    EXPECT_TRUE(actions.sent.empty());

    volume.rendererConnected("uuid:kitchen");
    volume.volumeReported("uuid:kitchen", 30);
    actions.goesOut = false;
    EXPECT_FALSE(volume.setVolume(50));
    // A refused action changes neither the shown value nor the remembered one.
    EXPECT_EQ(volume.volume(), 30);
    EXPECT_EQ(RendererVolume::rememberedVolume("uuid:kitchen"), std::nullopt);

    volume.rendererConnected({});
    EXPECT_EQ(volume.renderer(), QString());
    EXPECT_EQ(volume.volume(), std::nullopt);
    // The empty uuid equals the empty current renderer, so this report must be ignored for there
    // being no renderer, not for a mismatch.
    volume.volumeReported({}, 10);
    EXPECT_EQ(volume.volume(), std::nullopt);
}

TEST_F(RendererVolumeTest, AHandEditedSettingOutOfRangeIsNoChoice) {
    QSettings settings("Halvern", "Veltrane");
    // The key is the percent-encoded uuid, with %3A for the colon. 250 lies above 100 and "maybe"
    // is no boolean, so at connection neither is sent.
    settings.setValue(QString(RendererVolume::kVolumeGroup) + "/uuid%3Akitchen", 250);
    settings.setValue(QString(RendererVolume::kMuteGroup) + "/uuid%3Akitchen", "maybe");
    settings.sync();
    volume.rendererConnected("uuid:kitchen");
    EXPECT_EQ(actions.sent, Sent{"ask"});
}

}  // namespace
