#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "controller/VadMediaController.h"
#include "tests/controller/FakeDevices.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ssdp/Host.h"
#include "upnp/av/MediaObject.h"

namespace controllertest {

inline constexpr const char *kSinkRendererUuid = "5e1ec7ed-0000-4000-8000-00000000a001";
inline constexpr const char *kDeafRendererUuid = "5e1ec7ed-0000-4000-8000-00000000a002";
// What the first renderer takes; the second has told no sink yet.
inline constexpr const char *kRendererSinks = "http-get:*:audio/x-wav:*,http-get:*:audio/L16;rate=44100;channels=2:*";
inline constexpr const char *kWavProtocolInfo = "http-get:*:audio/x-wav:DLNA.ORG_OP=01";
inline constexpr const char *kRtspProtocolInfo = "rtsp-rtp-udp:*:audio/x-wav:*";
inline constexpr const char *kVideoProtocolInfo = "http-get:*:video/mp4:*";

[[nodiscard]] std::shared_ptr<upnp::MediaObject> item(const std::string &id, const std::string &title,
                                                      const std::vector<std::string> &protocolInfos);
[[nodiscard]] std::shared_ptr<upnp::MediaObject> container(const std::string &id, const std::string &title);
// The URI item() gives the resource at that index.
[[nodiscard]] std::string resourceUri(const std::string &id, std::size_t index);

inline constexpr const char *kOwnServerUuid = "0e1d0000-7e57-4000-8000-00000000005e";

// A controller on a host of its own; our fake server (kOwnServerUuid, with the
// registrar) and two fake renderers on another host, all found before the
// test starts. Library logging is off: the test reads what the controller prints.
class ControllerNetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] upnp::DeviceDataReference tracked(const std::string &uuid) const;

    std::shared_ptr<upnp::ControlPoint> controlPoint_ = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    std::unique_ptr<VAD_MediaController> controller_ =
        std::make_unique<VAD_MediaController>(controlPoint_, kOwnServerUuid);
    std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>(kOwnServerUuid, true);
    std::shared_ptr<FakeRenderer> renderer_ =
        std::make_shared<FakeRenderer>(kSinkRendererUuid, "Fake Renderer", kRendererSinks);
    std::shared_ptr<FakeRenderer> deafRenderer_ =
        std::make_shared<FakeRenderer>(kDeafRendererUuid, "Fake Deaf Renderer", "");
    upnp::Host controlHost_;
    upnp::Host deviceHost_;
};

}  // namespace controllertest
