/*
 * Brings up the media server and works out what it starts with: an identity kept in the user's
 * settings, a directory that holds the placeholder, and a port. These helpers do not call one
 * another; createMediaServer takes such values as arguments and itself asks just for the maker's
 * web address. A setting or directory that cannot be used is replaced by a fallback and reported
 * on the console, while failures of the address listing or the host go back as a Result.
 */
#include "server/CreateMediaServer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <QSettings>
#include <QUuid>

#include "server/StreamMediaServer.h"
#include "stream/LiveStream.h"
#include "upnp/log/Log.h"
#include "upnp/ssdp/NetworkInterfaces.h"

namespace {
constexpr const char *kLogConfiguration =
    "plist:.level=INFO;.handlers=ConsoleHandler;.ConsoleHandler.colors=off;.ConsoleHandler.filter=42";
const QString kDefaultMakerWebAddress = QStringLiteral("http://www.halvern.example/veltrane/");
const QString kUdnPrefix = QStringLiteral("uuid:");
constexpr const char *kPlaceholderName = "Halvern Stream.wav";
constexpr const char *kBuildTreeDataDirectory = "share/veltrane";

QSettings programSettings() { return QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")); }

// "uuid:" and a UUID in its standard 8-4-4-4-12 hexadecimal form.
bool isStandardUdn(const QString &udn) {
    if (!udn.startsWith(kUdnPrefix)) return false;
    const QString uuid = udn.mid(kUdnPrefix.size());
    // The 36 characters are 32 digits and 4 hyphens; the length test refuses the form in braces
    // (38), which fromString accepts too. The null UUID is refused as well.
    return uuid.size() == 36 && !QUuid::fromString(uuid).isNull();
}

std::filesystem::path executableDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

}  // namespace

QString makerWebAddress() {
    return programSettings()
        .value(QStringLiteral("MakerWebAddress"), kDefaultMakerWebAddress)
        .toString();
}

std::string mediaServerUuid() {
    QSettings settings = programSettings();
    const QString stored = settings.value(kMediaServerUdnKey).toString();
    // The caller gets lower case, as a newly made UUID has it; the setting keeps its own spelling.
    if (isStandardUdn(stored)) return stored.mid(kUdnPrefix.size()).toLower().toStdString();

    const QString made = kUdnPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!stored.isEmpty())
        std::printf("The setting %s (%s) is not a uuid: value; it becomes %s\n", qPrintable(kMediaServerUdnKey),
                    qPrintable(stored), qPrintable(made));
    settings.setValue(kMediaServerUdnKey, made);
    // Writes the setting out now, so that status() below can report a store that cannot be
    // written.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        std::printf("The media server's identity %s cannot be kept in %s: the next run announces another one\n",
                    qPrintable(made), qPrintable(settings.fileName()));
    std::fflush(stdout);
    return made.mid(kUdnPrefix.size()).toStdString();
}

std::string programDataDirectory() {
    const std::filesystem::path beside = executableDirectory();
    // lexically_normal folds the step up without touching the disk: /usr/bin with
    // ../share/veltrane gives /usr/share/veltrane.
    const std::filesystem::path installed = (beside / VELTRANE_DATA_FROM_BINDIR).lexically_normal();
    for (const std::filesystem::path &candidate : {(beside / kBuildTreeDataDirectory).lexically_normal(), installed}) {
        std::error_code error;
        // The overload with an error code counts an unreadable candidate as one without the
        // placeholder, where the other would throw.
        if (std::filesystem::is_regular_file(candidate / kPlaceholderName, error)) return candidate.string();
    }
    std::printf("No \"%s\" in %s: renderers will find no live item\n", kPlaceholderName, installed.c_str());
    std::fflush(stdout);
    return installed.string();
}

std::uint16_t portSetting(const QString &key) {
    const QString value = programSettings().value(key).toString().trimmed();
    if (value.isEmpty())
        return 0;
    bool number = false;
    // "-1" and "80a" leave number false; "70000" parses and fails the range test instead. "0"
    // passes both and is returned without a message.
    const uint port = value.toUInt(&number);
    if (number && port <= 65535)
        return static_cast<std::uint16_t>(port);
    std::printf("The setting %s (%s) is not a port from 1 to 65535: any free port is used\n", qPrintable(key),
                qPrintable(value));
    std::fflush(stdout);
    return 0;
}

upnp::Result createMediaServer(upnp::Host &host, const std::string &uuid, const std::string &fileRoot,
                               std::shared_ptr<VAD_StreamMediaServer> *created, std::uint16_t port) {
    VAD_LiveStream::readDumpSetting();
    upnp::configureLogging(kLogConfiguration);
    // Without the rebind flag a port in use falls back to one the system picks.
    auto device = std::make_shared<VAD_StreamMediaServer>("VAD Stream Server", false, uuid, port, false, "/", fileRoot);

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
    // Handed out before the start, so the caller holds the device even when Start fails.
    if (created) *created = device;
    const upnp::Result started = host.Start();
    // The line appears when a fixed port was asked for and another was taken: with port 8080 and
    // servingPort 49200 it is printed, with port 0 it is not.
    if (const std::uint16_t taken = device->servingPort(); upnp::succeeded(started) && port != 0 && taken != port) {
        std::printf("The HTTP port %u cannot be had (in use?): the media server serves on port %u instead\n",
                    unsigned{port}, unsigned{taken});
        std::fflush(stdout);
    }
    return started;
}
