/*
 * Runs the HTTP side of a device tree: it installs the services, binds one server for the root and
 * its embedded devices, and routes each request by method and path. handleRequest tries the
 * description, then the services of the whole tree through serveServices, then the GET hook. A
 * POST to a control URL goes on to handleControl, which checks it, lets HandleAction do the work
 * and writes the SOAP answer. The service lists are read without a lock, so they are filled before
 * the server starts and emptied after it has stopped.
 */
#include "upnp/device/DeviceHost.h"

#include <boost/asio/ip/address_v4.hpp>

#include "upnp/device/DeviceDescription.h"
#include "upnp/http/HttpServer.h"
#include "upnp/model/ServiceType.h"
#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

constexpr const char *kXmlContentType = "text/xml; charset=\"utf-8\"";

// The path of an origin-form or absolute-form target, without the query.
std::string_view requestPath(const HttpRequest &request) {
    // The view points into the request, so the path must not be used after the request is gone.
    std::string_view target(request.target().data(), request.target().size());
    // A target that starts with a slash is already a path, so "://" inside its query is not taken
    // for a scheme.
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
        const auto path = target.find('/', scheme + 3);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    // With no question mark find gives npos and the whole target stays; /a.xml?x=1 becomes /a.xml.
    return target.substr(0, target.find('?'));
}

bool isGetOrHead(const HttpRequest &request) {
    return request.method() == http::verb::get || request.method() == http::verb::head;
}

// Clears the body and the stream as well, so what a hook put there before it failed is not sent
// with the error.
void answerStatus(HttpResponse &response, http::status status) {
    response.head.result(status);
    response.head.set(http::field::content_length, "0");
    response.body.clear();
    response.stream.reset();
    response.streamLength.reset();
}

void answerXml(const HttpRequest &request, HttpResponse &response, http::status status, std::string xml) {
    response.head.result(status);
    response.head.set(http::field::content_type, kXmlContentType);
    // The length is taken before the body is chosen: a HEAD answer has no body but reports the
    // length a GET would get.
    response.head.set(http::field::content_length, std::to_string(xml.size()));
    response.body = request.method() == http::verb::head ? std::string() : std::move(xml);
}

}  // namespace

DeviceHost::DeviceHost(std::string descriptionPath, std::string uuid, std::string deviceType,
                       std::string friendlyName, bool showAddress, std::uint16_t port, bool rebindPort)
    : descriptionPath_(std::move(descriptionPath)),
      uuid_(std::move(uuid)),
      deviceType_(std::move(deviceType)),
      showAddress_(showAddress),
      port_(port),
      rebindPort_(rebindPort) {
    data_.friendlyName = std::move(friendlyName);
}

DeviceHost::~DeviceHost() {
    if (server_) server_->stop();
}

Result DeviceHost::AddService(std::shared_ptr<Service> service) {
    if (!service) return kErrorInvalidParameters;
    // Only this device's own services are compared; embedded devices have lists of their own.
    for (const auto &existing : services_) {
        if (existing->GetServiceType() == service->GetServiceType() ||
            existing->GetServiceID() == service->GetServiceID() ||
            existing->GetServiceName() == service->GetServiceName())
            return kErrorInvalidParameters;
    }
    services_.push_back(std::move(service));
    return kSuccess;
}

std::shared_ptr<Service> DeviceHost::FindServiceByType(std::string_view serviceType) const {
    for (const auto &service : services_)
        if (service->GetServiceType() == serviceType) return service;
    return nullptr;
}

Result DeviceHost::AddEmbeddedDevice(std::shared_ptr<DeviceHost> device) {
    if (!device || device.get() == this || hasUuid(device->uuid_)) return kErrorInvalidParameters;
    for (const auto &nested : device->embedded_)
        if (hasUuid(nested->uuid_)) return kErrorInvalidParameters;
    embedded_.push_back(std::move(device));
    return kSuccess;
}

// Searches this device and everything embedded below it, at any depth.
bool DeviceHost::hasUuid(const std::string &uuid) const {
    if (uuid == uuid_) return true;
    for (const auto &embedded : embedded_)
        if (embedded->hasUuid(uuid)) return true;
    return false;
}

// Works on a copy of the device data, so the address added to the name for one client never
// reaches data_ or another client's answer. Embedded devices get the same context but follow their
// own show-address flag. urlBase stays empty here; GetDescriptionXML fills it for the outermost
// device alone.
DeviceDescription DeviceHost::describe(const HttpRequestContext &context) const {
    DeviceDescription description{uuid_, deviceType_, data_, services_, {}, {}};
    if (showAddress_ && context.local.port() != 0)
        description.data.friendlyName += " (" + context.local.address().to_string() + ")";
    for (const auto &embedded : embedded_) description.embeddedDevices.push_back(embedded->describe(context));
    return description;
}

std::string DeviceHost::GetDescriptionXML(const HttpRequestContext &context) const {
    DeviceDescription description = describe(context);
    description.urlBase = urlBaseFor(context);
    return description.serialize();
}

// Installs this device's services before those of its embedded devices and stops at the first
// failure. What was installed by then stays in place, so the caller has to undo it with
// dropServices.
Result DeviceHost::installAll() {
    if (const Result result = InstallServices(); !succeeded(result)) return result;
    for (const auto &embedded : embedded_)
        if (const Result result = embedded->installAll(); !succeeded(result)) return result;
    return kSuccess;
}

// Publishers are cleared first because a service may live on through a shared pointer held
// elsewhere. Emptying the lists also lets a later start install again: AddService would refuse the
// same services if they were still there. The embedded devices themselves stay.
void DeviceHost::dropServices() {
    for (const auto &service : services_) service->eventPublisher().clear();
    services_.clear();
    for (const auto &embedded : embedded_) embedded->dropServices();
}

Result DeviceHost::startServing(boost::asio::io_context & /*io: events have threads of their own*/) {
    if (server_) return kFailure;
    // Services come before the socket, since requests can arrive on connection threads as soon as
    // the server has started.
    if (const Result result = installAll(); !succeeded(result)) {
        dropServices();
        return result;
    }
    const auto anyAddress = boost::asio::ip::address_v4::any();
    auto server = std::make_unique<HttpServer>(*this);
    Result result = server->start(anyAddress, port_);
    // A second try makes sense only for a fixed port that may be given up. With port 0 the system
    // has already chosen, and with the rebind flag no other port will do, so the first failure is
    // final in both cases.
    if (!succeeded(result) && !rebindPort_ && port_ != 0) {
        server = std::make_unique<HttpServer>(*this);
        result = server->start(anyAddress, 0);
    }
    if (!succeeded(result)) {
        dropServices();
        return result;
    }
    server_ = std::move(server);
    return kSuccess;
}

std::uint16_t DeviceHost::servingPort() const { return server_ ? server_->port() : 0; }

// The server goes first: its connections may still be reading services_, and only once they are
// joined can the lists be emptied. Calling this on a device that does not serve just drops its
// services.
void DeviceHost::stopServing() {
    if (server_) {
        server_->stop();
        server_.reset();
    }
    dropServices();
}

Advertisement DeviceHost::advertisement() const {
    Advertisement advertisement;
    advertisement.root.uuid = uuid_;
    advertisement.root.deviceType = deviceType_;
    for (const auto &service : services_) advertisement.root.serviceTypes.push_back(service->GetServiceType());
    // Only the root part of an embedded device's advertisement is taken. Its path, port and
    // max-age are left out, as it is reached through this device's server.
    for (const auto &embedded : embedded_) advertisement.root.embedded.push_back(embedded->advertisement().root);
    advertisement.descriptionPath = descriptionPath_;
    // Before the server runs this is the configured port, which may be 0; afterwards it is the
    // port really bound, which differs after a fallback.
    advertisement.port = server_ ? server_->port() : port_;
    advertisement.maxAge = leaseTime_;
    return advertisement;
}

void DeviceHost::handleRequest(const HttpRequest &request, const HttpRequestContext &context,
                               HttpResponse &response) {
    const std::string_view path = requestPath(request);
    const http::verb method = request.method();

    if (isGetOrHead(request) && path == descriptionPath_) {
        answerXml(request, response, http::status::ok, GetDescriptionXML(context));
        return;
    }
    // Runs before the GET hook, so a path that belongs to a service never reaches HandleHttpGet
    // when the method fits it too.
    if (serveServices(path, request, context, response)) return;
    if (isGetOrHead(request)) {
        if (const Result result = HandleHttpGet(request, context, response); !succeeded(result))
            answerStatus(response, result == kErrorNoSuchItem ? http::status::not_found
                                                              : http::status::internal_server_error);
        return;
    }
    // These methods are supported, just not at this path, hence 404; any other method gets 405
    // with the list of those allowed.
    if (method == http::verb::post || method == http::verb::subscribe || method == http::verb::unsubscribe) {
        answerStatus(response, http::status::not_found);
        return;
    }
    answerStatus(response, http::status::method_not_allowed);
    response.head.set(http::field::allow, "GET, HEAD, POST, SUBSCRIBE, UNSUBSCRIBE");
}

// Path and method must both match, and the first match wins. A GET on a control URL therefore
// matches nothing here and falls through to the GET hook, while a POST to a description URL ends
// as 404. Embedded devices are searched after this device's own services, and a match there runs
// the embedded device's own HandleAction.
bool DeviceHost::serveServices(std::string_view path, const HttpRequest &request, const HttpRequestContext &context,
                               HttpResponse &response) {
    const http::verb method = request.method();
    for (const auto &service : services_) {
        if (isGetOrHead(request) && path == service->GetSCPDURL()) {
            answerXml(request, response, http::status::ok, service->GetSCPDXML());
            return true;
        }
        if (method == http::verb::post && path == service->GetControlURL()) {
            handleControl(*service, request, context, response);
            return true;
        }
        if ((method == http::verb::subscribe || method == http::verb::unsubscribe) &&
            path == service->GetEventSubURL()) {
            service->eventPublisher().handleRequest(request, context.peer.address(), response);
            return true;
        }
    }
    for (const auto &embedded : embedded_)
        if (embedded->serveServices(path, request, context, response)) return true;
    return false;
}

void DeviceHost::handleControl(Service &service, const HttpRequest &request, const HttpRequestContext &context,
                               HttpResponse &response) {
    SoapActionHeader header;
    SoapRequest soap;
    const auto soapAction = request.find("SOAPACTION");
    // The order matters: the header is read only once it is known to exist. A request that cannot
    // be parsed gets a plain 400, without a SOAP fault.
    if (soapAction == request.end() ||
        !SoapActionHeader::parse({soapAction->value().data(), soapAction->value().size()}, header) ||
        !succeeded(SoapRequest::parse(request.body(), soap))) {
        answerStatus(response, http::status::bad_request);
        return;
    }
    const ActionDescription *description = service.FindActionDesc(soap.actionName);
    // The action is named twice, in the SOAPACTION header and in the body, and both must agree:
    // the service type exactly, the action name ignoring case. The service must also accept that
    // type. Any mismatch is answered like an unknown action.
    if (!description || !serviceTypeAccepts(service.GetServiceType(), header.serviceType) ||
        soap.serviceType != header.serviceType || !equalsIgnoringCase(soap.actionName, header.actionName)) {
        answerXml(request, response, http::status::internal_server_error,
                  formatSoapFault(Action::kInvalidAction, "Invalid Action"));
        response.head.set(http::field::ext, "");
        return;
    }
    Action action(*description, service);
    // When the arguments are refused the hook is not called; the error is already set on the
    // action and becomes the fault below.
    if (succeeded(action.SetInputArguments(soap.arguments))) {
        const Result result = HandleAction(action, context);
        // An error the hook set itself is kept; the general one only fills the gap.
        if (!succeeded(result) && action.GetErrorCode() == 0) action.SetError(Action::kActionFailed, "Action Failed");
    }
    // The status follows the error code, not the hook's result, so a hook that sets an error and
    // still returns success is answered with 500 and a fault.
    answerXml(request, response, action.GetErrorCode() == 0 ? http::status::ok : http::status::internal_server_error,
              action.FormatSoapResponse());
    response.head.set(http::field::ext, "");
}

Result DeviceHost::InstallServices() { return kSuccess; }

Result DeviceHost::HandleAction(Action & /*action*/, const HttpRequestContext & /*context*/) {
    return kErrorNotImplemented;
}

Result DeviceHost::HandleHttpGet(const HttpRequest & /*request*/, const HttpRequestContext & /*context*/,
                                 HttpResponse & /*response*/) {
    return kErrorNoSuchItem;
}

}  // namespace upnp
