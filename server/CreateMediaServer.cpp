#include "server/CreateMediaServer.h"

#include <vector>

#include <QSettings>

#include "server/StreamMediaServer.h"
#include "upnp/log/Log.h"
#include "upnp/ssdp/NetworkInterfaces.h"

namespace {
constexpr const char *kLogConfiguration =
    "plist:.level=INFO;.handlers=ConsoleHandler;.ConsoleHandler.colors=off;.ConsoleHandler.filter=42";
const QString kDefaultMakerWebAddress = QStringLiteral("http://www.halvern.example/veltrane/");
}  // namespace

QString makerWebAddress() {
    return QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"))
        .value(QStringLiteral("MakerWebAddress"), kDefaultMakerWebAddress)
        .toString();
}

upnp::Result createMediaServer(upnp::Host &host, std::shared_ptr<VAD_StreamMediaServer> *created) {
    upnp::configureLogging(kLogConfiguration);
    auto device = std::make_shared<VAD_StreamMediaServer>("VAD Stream Server", false, "Veltrane", 0, false, "/", "./");

    // A machine whose addresses cannot be listed gets no server; the start-up goes on without it.
    std::vector<boost::asio::ip::address_v4> addresses;
    if (const upnp::Result result = upnp::localIPv4Addresses(addresses); !upnp::succeeded(result)) return result;

    const std::string website = makerWebAddress().toStdString();
    upnp::DeviceData &data = device->data();
    data.manufacturer = "Halvern";
    data.manufacturerURL = website;
    data.modelDescription = "VAD Stream Media Server";
    data.modelName = "Halvern VAD Media Server";
    data.modelNumber = "1.0";
    data.modelURL = website;

    if (const upnp::Result result = host.AddDevice(device); !upnp::succeeded(result)) return result;
    if (created) *created = device;
    return host.Start();
}
