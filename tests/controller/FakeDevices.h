#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "upnp/device/DeviceHost.h"
#include "upnp/av/MediaObject.h"

namespace controllertest {

// What a fake device was asked, as "<action> <argument>..." lines, readable
// from the test's thread.
class ActionRecord {
public:
    void record(std::string line);
    [[nodiscard]] std::vector<std::string> lines() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A MediaRenderer:1 of our own with AVTransport, ConnectionManager (its
// SinkProtocolInfo evented as given) and RenderingControl. Records
// "GetProtocolInfo", "SetAVTransportURI <uri>", "Play <speed>", "Stop" and
// keeps the metadata of the last SetAVTransportURI.
class FakeRenderer : public upnp::DeviceHost {
public:
    FakeRenderer(std::string uuid, std::string friendlyName, std::string sinkProtocolInfo);
    ~FakeRenderer() override;

    [[nodiscard]] std::string lastMetadata() const;
    ActionRecord actions;

protected:
    [[nodiscard]] upnp::Result InstallServices() override;
    [[nodiscard]] upnp::Result HandleAction(upnp::Action &action, const upnp::HttpRequestContext &context) override;

private:
    const std::string sinkProtocolInfo_;
    mutable std::mutex mutex_;
    std::string lastMetadata_;
};

// A MediaServer:1 of our own whose root container "0" holds the objects the
// test sets, served in pages as asked; optionally with the media-receiver
// registrar, whose calls it records ("IsAuthorized", "IsValidated").
class FakeServer : public upnp::DeviceHost {
public:
    FakeServer(std::string uuid, bool withRegistrar);
    ~FakeServer() override;

    void setObjects(upnp::MediaObjectList objects);
    ActionRecord browses;    // "Browse <start> <count>"
    ActionRecord registrar;  // "IsAuthorized", "IsValidated"

protected:
    [[nodiscard]] upnp::Result InstallServices() override;
    [[nodiscard]] upnp::Result HandleAction(upnp::Action &action, const upnp::HttpRequestContext &context) override;

private:
    [[nodiscard]] upnp::Result browse(upnp::Action &action);

    const bool withRegistrar_;
    mutable std::mutex mutex_;
    upnp::MediaObjectList objects_;
};

}  // namespace controllertest
