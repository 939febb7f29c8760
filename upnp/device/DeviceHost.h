#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/device/Action.h"
#include "upnp/model/DeviceData.h"
#include "upnp/device/DeviceDescription.h"
#include "upnp/ssdp/HostedDevice.h"
#include "upnp/http/HttpMessage.h"
#include "upnp/base/Result.h"
#include "upnp/device/Service.h"

namespace upnp {

class HttpServer;

// A root device served over HTTP: its description, its services' descriptions,
// SOAP control and GENA eventing; everything else goes to the hooks.
//
// Contract: the device data and the services are set up before the device
// serves (services are added in InstallServices, or by the owner before any
// request) and are only read while it serves, so requests on several
// connection threads take no lock here. See docs/threads.md.
//
// The owner calls stopServing before destroying a derived device: the hooks
// must not run on a half-destroyed object.
//
// The show-address flag appends " (<address>)" to the friendly name served,
// with the local address the client reached us at, so that several hosts of
// one device tell apart in a control point's list.
class DeviceHost : public HostedDevice, public HttpRequestHandler {
public:
    // Port 0: the system chooses. With the rebind flag the device binds exactly
    // that port; without it a port in use falls back to one the system chooses.
    DeviceHost(std::string descriptionPath, std::string uuid, std::string deviceType, std::string friendlyName,
               bool showAddress, std::uint16_t port, bool rebindPort);
    ~DeviceHost() override;

    DeviceHost(const DeviceHost &) = delete;
    DeviceHost &operator=(const DeviceHost &) = delete;

    [[nodiscard]] const std::string &GetUUID() const { return uuid_; }
    // The port it serves HTTP on; 0 while it does not serve.
    [[nodiscard]] std::uint16_t servingPort() const;
    [[nodiscard]] const std::string &GetType() const { return deviceType_; }
    [[nodiscard]] const std::string &GetDescriptionPath() const { return descriptionPath_; }
    [[nodiscard]] DeviceData &data() { return data_; }
    [[nodiscard]] const DeviceData &data() const { return data_; }

    // A service whose type, id or name the device already has is kErrorInvalidParameters.
    [[nodiscard]] Result AddService(std::shared_ptr<Service> service);
    [[nodiscard]] std::shared_ptr<Service> FindServiceByType(std::string_view serviceType) const;
    [[nodiscard]] const std::vector<std::shared_ptr<Service>> &services() const { return services_; }

    // A device of its own (UUID, services, hooks) inside this one, described
    // in its <deviceList>, announced with it and served on its port. Added
    // before this device serves; null, itself or a UUID already present is
    // kErrorInvalidParameters. Its InstallServices runs when this one starts.
    [[nodiscard]] Result AddEmbeddedDevice(std::shared_ptr<DeviceHost> device);
    [[nodiscard]] const std::vector<std::shared_ptr<DeviceHost>> &embeddedDevices() const { return embedded_; }

    // The max-age announced (1800 s unless set); set before the device serves.
    void SetLeaseTime(std::chrono::seconds leaseTime) { leaseTime_ = leaseTime; }

    // The description as served to a client that reached us at context.local.
    [[nodiscard]] std::string GetDescriptionXML(const HttpRequestContext &context) const;

    // HostedDevice: runs InstallServices, then serves HTTP on the port.
    [[nodiscard]] Result startServing(boost::asio::io_context &io) override;
    // Stops HTTP (joining every connection), ends subscriptions, drops the services.
    void stopServing() override;
    [[nodiscard]] Advertisement advertisement() const override;

    void handleRequest(const HttpRequest &request, const HttpRequestContext &context,
                       HttpResponse &response) override;

protected:
    // Creates and adds the services when the device starts; a failure stops the start.
    [[nodiscard]] virtual Result InstallServices();
    // Every control request that passed the checks of the description. A
    // non-zero result with no error set on the action is answered with
    // 501 "Action Failed". The default fails every action.
    [[nodiscard]] virtual Result HandleAction(Action &action, const HttpRequestContext &context);
    // Every GET or HEAD the device does not answer itself. kErrorNoSuchItem is
    // answered 404, any other failure 500. The default answers 404.
    [[nodiscard]] virtual Result HandleHttpGet(const HttpRequest &request, const HttpRequestContext &context,
                                               HttpResponse &response);

private:
    [[nodiscard]] DeviceDescription describe(const HttpRequestContext &context) const;
    [[nodiscard]] bool hasUuid(const std::string &uuid) const;
    [[nodiscard]] Result installAll();
    void dropServices();
    // Description, control and events of this device's services and its
    // embedded devices'; false when the path is none of theirs.
    [[nodiscard]] bool serveServices(std::string_view path, const HttpRequest &request,
                                     const HttpRequestContext &context, HttpResponse &response);
    void handleControl(Service &service, const HttpRequest &request, const HttpRequestContext &context,
                       HttpResponse &response);

    const std::string descriptionPath_;
    const std::string uuid_;
    const std::string deviceType_;
    const bool showAddress_;
    const std::uint16_t port_;
    const bool rebindPort_;
    DeviceData data_;
    std::vector<std::shared_ptr<Service>> services_;
    std::vector<std::shared_ptr<DeviceHost>> embedded_;
    std::chrono::seconds leaseTime_{1800};
    std::unique_ptr<HttpServer> server_;
};

}  // namespace upnp
