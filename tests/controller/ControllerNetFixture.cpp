/*
 * Builds media objects for the tests and brings up the network the controller is tested in: one
 * host for its control point and one for the fake server and renderers. SetUp() returns only when
 * the controller has found them, so a test can use it at once. TearDown() takes things down from
 * the controller outwards.
 */
#include "tests/support/Eventually.h"
#include "tests/controller/ControllerNetFixture.h"

#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/ControlPointSupport.h"
#include "upnp/log/Log.h"

namespace controllertest {

using namespace std::chrono_literals;

std::string resourceUri(const std::string &id, std::size_t index) {
    // For id "t1" and index 1 the path is /t1/1, so a test can tell which resource the controller
    // chose.
    return "http://10.231.0.1:9/" + id + "/" + std::to_string(index);
}

std::shared_ptr<upnp::MediaObject> item(const std::string &id, const std::string &title,
                                        const std::vector<std::string> &protocolInfos) {
    auto object = std::make_shared<upnp::MediaItem>();
    object->objectClass = "object.item.audioItem.musicTrack";
    object->id = id;
    object->parentId = "0";
    object->title = title;
    // Resources keep the order of the protocol infos, which makes the index in the URI the
    // position in the caller's list.
    for (std::size_t index = 0; index < protocolInfos.size(); ++index) {
        upnp::MediaResource resource;
        resource.uri = resourceUri(id, index);
        resource.protocolInfo = protocolInfos[index];
        object->resources.push_back(resource);
    }
    return object;
}

std::shared_ptr<upnp::MediaObject> container(const std::string &id, const std::string &title) {
    auto object = std::make_shared<upnp::MediaContainer>();
    object->objectClass = std::string(upnp::kStorageFolderClass);
    object->id = id;
    object->parentId = "0";
    object->title = title;
    return object;
}

void ControllerNetTest::SetUp() {
    REQUIRE_TEST_NAMESPACE();
    upnp::configureLogging("plist:.level=OFF");
    ASSERT_EQ(controlHost_.AddCtrlPoint(controlPoint_), upnp::kSuccess);
    ASSERT_EQ(controlHost_.Start(), upnp::kSuccess);
    // The list needs one element type, so the fakes are converted to their common base first.
    for (const auto &device : {std::shared_ptr<upnp::DeviceHost>(server_), std::shared_ptr<upnp::DeviceHost>(renderer_),
                               std::shared_ptr<upnp::DeviceHost>(deafRenderer_)})
        ASSERT_EQ(deviceHost_.AddDevice(device), upnp::kSuccess);
    ASSERT_EQ(deviceHost_.Start(), upnp::kSuccess);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            // Tried in this order: both renderers are known before the server is selected, and the
            // first renderer's sinks come last. The second renderer's sinks are not waited for,
            // because it has none to tell.
            return controller_->availableRenderers().size() == 2 && controller_->selectOwnMediaServer() &&
                   !controller_->GetProtocolInfoSink(tracked(kSinkRendererUuid)).empty();
        },
        10s))
        << "renderers " << controller_->availableRenderers().size();
}

void ControllerNetTest::TearDown() {
    // The controller goes while the host of its control point is still running.
    controller_.reset();
    controlHost_.Stop();
    deviceHost_.Stop();
}

upnp::DeviceDataReference ControllerNetTest::tracked(const std::string &uuid) const {
    const auto renderers = controller_->GetRenderers();
    const auto found = renderers.find(uuid);
    // Null for a renderer the controller does not know.
    return found == renderers.end() ? nullptr : found->second;
}

}  // namespace controllertest
