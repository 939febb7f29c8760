// The renderer registry, the selection and the ready flag, fed by the kit's
// callbacks directly: no network, the control point never starts.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <QMetaMethod>

#include "controller/VadMediaController.h"
#include "tests/controller/ControllerFakes.h"
#include "tests/support/StdoutCapture.h"

namespace {

using controllertest::rendererData;

// Feeds OnRendererAdded() and OnRendererRemoved() to a controller by hand and watches the
// registry, the selection and the change signal. The fixture counts signals from construction on,
// so tests can compare exact totals after each step. The selection has no getter in use here;
// rendererSelected() infers it from the result and output of play(). The registry goes by UUID
// while the selection goes by device object, and several tests depend on that difference.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() {
        // A lambda connected without a context object runs directly in the emitting thread, so the
        // count is up to date when the callback returns.
        QObject::connect(&controller_, &MediaControl::availableRenderersShanged, [this] { ++signals_; });
    }

    // Whether a renderer is selected, as play() tells (its action cannot go
    // out: the control point is not running).
    bool rendererSelected() {
        StdoutCapture output;
        const bool selected = controller_.play();
        // The message must agree with the result: silence with a selection, exactly one line
        // without.
        EXPECT_EQ(output.finish(), selected ? "" : "No renderer selected, select one with setmr\n");
        return selected;
    }

    // Declared before controller_, which takes it in its initialiser; members are initialised in
    // this order.
    std::shared_ptr<upnp::ControlPoint> controlPoint_ = std::make_shared<upnp::ControlPoint>();
    VAD_MediaController controller_{controlPoint_, "0e1d0000-7e57-4000-8000-00000000005e"};
    std::atomic<int> signals_{0};
};

TEST_F(RegistryTest, TheMetaObjectIsTheControllersWithItsOneSignal) {
    const QMetaObject *meta = controller_.metaObject();
    EXPECT_STREQ(meta->className(), "VAD_MediaController");
    // methodCount() includes inherited methods and methodOffset() is where the class's own begin,
    // so 0 means none were added. The signal looked up next is therefore inherited.
    EXPECT_EQ(meta->methodCount() - meta->methodOffset(), 0) << "no slot or signal of its own";
    EXPECT_GE(meta->indexOfSignal("availableRenderersShanged()"), 0);
    EXPECT_EQ(controller_.qt_metacast("VAD_MediaController"), &controller_);
    // With several bases, a base part can lie at another address than the whole object, so the
    // expected pointer is cast to that base before comparing.
    EXPECT_EQ(controller_.qt_metacast("upnp::SyncMediaBrowser"), static_cast<upnp::SyncMediaBrowser *>(&controller_));
    EXPECT_EQ(controller_.qt_metacast("upnp::MediaController"), static_cast<upnp::MediaController *>(&controller_));
    EXPECT_EQ(controller_.qt_metacast("upnp::MediaControllerDelegate"),
              static_cast<upnp::MediaControllerDelegate *>(&controller_));
}

TEST_F(RegistryTest, StartsEmptyUnselectedAndNotReady) {
    EXPECT_TRUE(controller_.availableRenderers().isEmpty());
    EXPECT_FALSE(controller_.isReady());
    EXPECT_FALSE(rendererSelected());
    EXPECT_FALSE(controller_.selectOwnMediaServer()) << "no server found yet";
    // The flag follows setReady() alone: it turns true although no renderer or server is known.
    controller_.setReady(true);
    EXPECT_TRUE(controller_.isReady());
    controller_.setReady(false);
    EXPECT_FALSE(controller_.isReady());
}

TEST_F(RegistryTest, OnlyRenderersWithTransportEnterAndEveryDepartureSignals) {
    const auto withoutTransport = rendererData("no-transport", "Volume Knob", false);
    // True does not mean registered: a device without transport gets the same result, but no
    // signal and no entry.
    EXPECT_TRUE(controller_.OnRendererAdded(withoutTransport));
    EXPECT_EQ(signals_, 0);
    EXPECT_TRUE(controller_.availableRenderers().isEmpty());
    EXPECT_FALSE(controller_.selectRenderer("no-transport"));

    controller_.OnRendererRemoved(withoutTransport);
    EXPECT_EQ(signals_, 1) << "a departure signals even for a device never registered";

    EXPECT_TRUE(controller_.OnRendererAdded(rendererData("with-transport", "Speaker")));
    EXPECT_EQ(signals_, 2);
    EXPECT_EQ(controller_.availableRenderers(), (QMap<QString, QString>{{"with-transport", "Speaker"}}));
}

// QMap sorts by key, so adding Z, A, M lists A, M, Z.
TEST_F(RegistryTest, ListedInUuidOrderNotDiscoveryOrder) {
    for (const char *uuid : {"Z-uuid", "A-uuid", "M-uuid"})
        ASSERT_TRUE(controller_.OnRendererAdded(rendererData(uuid, std::string("name of ") + uuid)));
    const QMap<QString, QString> available = controller_.availableRenderers();
    EXPECT_EQ(available.keys(), (QStringList{"A-uuid", "M-uuid", "Z-uuid"}));
    EXPECT_EQ(available.value("M-uuid"), "name of M-uuid");
    EXPECT_EQ(signals_, 3);
}

TEST_F(RegistryTest, TheSameUuidReplacesItsEntry) {
    ASSERT_TRUE(controller_.OnRendererAdded(rendererData("uuid-1", "Old Name")));
    const auto replacement = rendererData("uuid-1", "New Name");
    ASSERT_TRUE(controller_.OnRendererAdded(replacement));
    EXPECT_EQ(controller_.availableRenderers(), (QMap<QString, QString>{{"uuid-1", "New Name"}}));
    // The selection takes the device that is there now.
    ASSERT_TRUE(controller_.selectRenderer("uuid-1"));
    // Removing the replacement clears the selection only if the selection holds that very object;
    // had it kept the old one, a renderer would still be selected.
    controller_.OnRendererRemoved(replacement);
    EXPECT_FALSE(rendererSelected());
}

// Names come from XML and are UTF-8; keys come back byte for byte.
TEST_F(RegistryTest, NamesAreUtf8AndKeysRoundTripByteForByte) {
    // UUIDs are converted as Latin-1, one character per byte, so 0xE9 survives the way to QString
    // and back. Decoded as UTF-8, the byte would be replaced and the selection below would miss
    // its entry.
    const std::string latinUuid = "uuid-caf\xe9";  // a byte that is no UTF-8 on its own
    // The literal is split because a hex escape takes in all hex digits that follow, and the "c"
    // of "che" is one.
    ASSERT_TRUE(controller_.OnRendererAdded(rendererData("uuid-1", "K\xc3\xbc" "che")));
    ASSERT_TRUE(controller_.OnRendererAdded(rendererData("uuid-2", "Sal\xc3\xb3n")));
    ASSERT_TRUE(controller_.OnRendererAdded(rendererData("uuid-3", "\xe3\x83\xaa\xe3\x83\x93\xe3\x83\xb3\xe3\x82\xb0")));
    ASSERT_TRUE(controller_.OnRendererAdded(rendererData(latinUuid, "Latin Key")));
    const QMap<QString, QString> available = controller_.availableRenderers();
    EXPECT_EQ(available.value("uuid-1"), QString::fromUtf8(u8"K\u00fcche"));
    EXPECT_EQ(available.value("uuid-2"), QString::fromUtf8(u8"Sal\u00f3n"));
    EXPECT_EQ(available.value("uuid-3"), QString::fromUtf8(u8"\u30ea\u30d3\u30f3\u30b0"));
    const QString latinKey = available.key("Latin Key");
    EXPECT_EQ(latinKey, QString::fromLatin1("uuid-caf\xe9"));
    EXPECT_TRUE(controller_.selectRenderer(latinKey));
    EXPECT_TRUE(rendererSelected());
}

TEST_F(RegistryTest, SelectionNeedsTheExactRegisteredUuid) {
    ASSERT_TRUE(controller_.OnRendererAdded(rendererData("abc-uuid", "Speaker")));
    struct Case {
        const char *uuid;
        bool selected;
    };
    // The good UUID comes again after the empty one so that "ABC-uuid", too, has a selection to
    // clear.
    for (const Case &c : {Case{"abc-uuid", true}, Case{"", false}, Case{"abc-uuid", true}, Case{"ABC-uuid", false},
                          Case{"abc-uuid ", false}, Case{"unknown", false}}) {
        EXPECT_EQ(controller_.selectRenderer(c.uuid), c.selected) << '"' << c.uuid << '"';
        // A failed selection leaves none, even after a good one.
        EXPECT_EQ(rendererSelected(), c.selected) << '"' << c.uuid << '"';
    }
    EXPECT_EQ(signals_, 1) << "selecting sends nothing and changes no registry";
}

// Departure does two separate things: it drops the entry with that UUID, and it clears the
// selection if the same device object is selected. A different object with the UUID "uuid-1"
// therefore removes the entry but leaves the selected renderer in place.
TEST_F(RegistryTest, TheCurrentRendererLeavingClearsTheSelection) {
    const auto first = rendererData("uuid-1", "First");
    const auto second = rendererData("uuid-2", "Second");
    ASSERT_TRUE(controller_.OnRendererAdded(first));
    ASSERT_TRUE(controller_.OnRendererAdded(second));
    ASSERT_TRUE(controller_.selectRenderer("uuid-1"));

    controller_.OnRendererRemoved(second);
    EXPECT_TRUE(rendererSelected()) << "another renderer's departure keeps it";
    // A device object of the same UUID is not the selected one.
    controller_.OnRendererRemoved(rendererData("uuid-1", "First"));
    EXPECT_TRUE(rendererSelected());
    EXPECT_FALSE(controller_.selectRenderer("uuid-1")) << "its entry went with that UUID";

    // Registers the same object again, so that this time its removal hits both the entry and the
    // selection.
    ASSERT_TRUE(controller_.OnRendererAdded(first));
    ASSERT_TRUE(controller_.selectRenderer("uuid-1"));
    controller_.OnRendererRemoved(first);
    EXPECT_FALSE(rendererSelected());
    EXPECT_FALSE(controller_.selectRenderer("uuid-1")) << "until it is found again";
    ASSERT_TRUE(controller_.OnRendererAdded(first));
    EXPECT_TRUE(controller_.selectRenderer("uuid-1"));
}

TEST_F(RegistryTest, WithoutARendererNothingIsSent) {
    StdoutCapture output;
    // Loading reports true even with no renderer selected, unlike play() and stop(); only the
    // printed line shows that nothing happened.
    EXPECT_TRUE(controller_.loadLiveStream());
    EXPECT_FALSE(controller_.play());
    EXPECT_FALSE(controller_.stop());
    EXPECT_EQ(output.finish(), "No renderer selected, select one with setmr\n"
                               "No renderer selected, select one with setmr\n"
                               "No renderer selected, select one with setmr\n");
}

// A missing server also leaves the result true, and the message about it is the only output: no
// heading and no listing.
TEST_F(RegistryTest, ARendererButNoServerEndsAfterAskingForProtocolInfo) {
    ASSERT_TRUE(controller_.OnRendererAdded(rendererData("uuid-1", "Speaker")));
    ASSERT_TRUE(controller_.selectRenderer("uuid-1"));
    StdoutCapture output;
    EXPECT_TRUE(controller_.loadLiveStream());
    EXPECT_EQ(output.finish(), "No server selected, select one with setms\n");
}

}  // namespace
