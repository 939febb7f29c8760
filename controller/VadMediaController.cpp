/*
 * Keeps the renderers that discovery finds and makes the selected one play the live item of our
 * own media server. Selecting copies a device reference into currentRenderer or currentServer;
 * loadLiveStream browses that server, picks the item by title and sends its URI, and sendPlay
 * starts it. Events of the selected renderer come back as transport reports or as new sink
 * formats. These calls and callbacks run on different threads, so the shared fields have locks,
 * and references are copied out before a browse or an action goes to the network.
 */
#include "controller/VadMediaController.h"

#include <cstdio>
#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "controller/RendererSettings.h"
#include "upnp/av/Didl.h"
#include "upnp/av/ResourceMatching.h"
#include "upnp/http/HttpUrl.h"

namespace {

// The form ending in an asterisk looks the service up on a device; the one with version 1 is used
// to create its actions.
constexpr std::string_view kRegistrarType = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:*";
constexpr std::string_view kRegistrarTypeVersion1 = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
constexpr std::string_view kContainerClassPrefix = "object.container";
// The prefixes end with the colon before the version, so AVTransport:1 and AVTransport:2 both
// match.
constexpr std::string_view kTransportTypePrefix = "urn:schemas-upnp-org:service:AVTransport:";
constexpr std::string_view kConnectionsTypePrefix = "urn:schemas-upnp-org:service:ConnectionManager:";
constexpr std::uint32_t kInstanceId = 0;

// What the controller prints goes out at once: a person or a test reads it
// while the program runs.
void say(const char *text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// The first of the object's big-endian PCM resources (L16, L24) that the
// sink takes; none when it takes none.
std::optional<std::size_t> bigEndianPcmResource(const upnp::MediaObject &object, const std::string &sink) {
    const std::vector<upnp::ProtocolInfo> sinks = upnp::parseProtocolInfoList(sink);
    for (std::size_t index = 0; index < object.resources.size(); ++index) {
        const auto offered = upnp::ProtocolInfo::parse(object.resources[index].protocolInfo);
        // A resource whose protocolInfo does not parse is passed over; the ones after it still get
        // their chance.
        if (!offered) continue;
        // Nine characters are exactly "audio/L16", so parameters fall away:
        // "audio/L16;rate=44100;channels=2" is compared as "audio/L16". A shorter format gives a
        // shorter piece, which cannot match.
        const std::string_view type = std::string_view(offered->contentFormat).substr(0, 9);
        if (!equalsIgnoringAsciiCase(type, "audio/L16") && !equalsIgnoringAsciiCase(type, "audio/L24")) continue;
        for (const upnp::ProtocolInfo &accepted : sinks)
            if (upnp::protocolInfoMatches(*offered, accepted)) return index;
    }
    return std::nullopt;
}

}  // namespace

// Bases are initialised before members, so both have copied sharedControlPoint by the time the
// member's initialiser moves from it.
VAD_MediaController::VAD_MediaController(std::shared_ptr<upnp::ControlPoint> sharedControlPoint,
                                         std::string ownServerUuid)
    : upnp::SyncMediaBrowser(sharedControlPoint, false),
      upnp::MediaController(sharedControlPoint),
      controlPoint(std::move(sharedControlPoint)),
      ownServerUuid(std::move(ownServerUuid)) {
    // Only now that every member exists may callbacks reach this object.
    upnp::SyncMediaBrowser::SetDelegate(this);
    upnp::MediaController::SetDelegate(this);
    // This listener is separate from the two bases, so the destructor has to remove it itself.
    if (controlPoint) controlPoint->AddListener(&nextOfferAnswers);
}

// The waits for answers are ended before endPlayback, so that a playback thread blocked in one can
// finish. The listeners are detached in the body, while the members that callbacks use still
// exist.
VAD_MediaController::~VAD_MediaController() {
    nextOfferAnswers.abandon();  // an offer waiting for its answer lets the playback thread end
    {
        // The flag is set under the lock so that a waiter cannot test it, miss the change and fall
        // asleep just after the notification.
        const std::lock_guard lock(positionAnswers.lock);
        positionAnswers.abandoned = true;
    }
    positionAnswers.answered.notify_all();
    endPlayback();
    if (controlPoint) controlPoint->RemoveListener(&nextOfferAnswers);
    upnp::SyncMediaBrowser::stopListening();
    upnp::MediaController::stopListening();
}

QMap<QString, QString> VAD_MediaController::availableRenderers() {
    // Same lock order as in selectRenderer; taking the two the other way round in one of them
    // could deadlock.
    const std::lock_guard rendererLock(currentRendererLock);
    const std::lock_guard registryLock(renderersLock);
    // QMap sorts by key, so the order in which the renderers were found is not kept in the result.
    QMap<QString, QString> available;
    for (const auto &[uuid, device] : renderers)
        available.insert(QString::fromLatin1(uuid.data(), static_cast<qsizetype>(uuid.size())),
                         QString::fromStdString(device->GetFriendlyName()));
    return available;
}

// An empty or unknown UUID clears the selection and returns false. Both locks are held from lookup
// to assignment, so a removal cannot slip in between: either the entry is already gone and nothing
// is selected, or OnRendererRemoved clears the new selection in its second step.
bool VAD_MediaController::selectRenderer(const QString &uuid) {
    const std::lock_guard rendererLock(currentRendererLock);
    const std::string key = uuid.toLatin1().toStdString();
    const std::lock_guard registryLock(renderersLock);
    const upnp::DeviceDataReference *found = key.empty() ? nullptr : renderers.find(key);
    currentRenderer = found ? *found : nullptr;
    return found != nullptr;
}

void VAD_MediaController::setReady(bool flag) { ready = flag; }

bool VAD_MediaController::isReady() const { return ready; }

// Browsing goes back to "0", the root container, whether or not the server is found. When it is
// not, currentServer becomes null and loadLiveStream will say that no server is selected.
bool VAD_MediaController::selectOwnMediaServer() {
    const std::lock_guard serverLock(currentServerLock);
    browseContainerId = "0";
    upnp::DeviceDataReference found;
    withMediaServers([&](const ServerMap &servers) {
        if (const auto server = servers.find(ownServerUuid); server != servers.end())
            found = server->second;
    });
    currentServer = found;
    return found != nullptr;
}

QString VAD_MediaController::connectedRenderer() {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) return {};
    const std::string &uuid = renderer->GetUUID();
    return QString::fromLatin1(uuid.data(), static_cast<qsizetype>(uuid.size()));
}

// Answers false only when both sides are numeric addresses and they differ. With no renderer, an
// unreadable description URL, a host name in it or a malformed peer address it answers true, since
// make_address resolves no names and nothing can be compared. Parsed addresses are compared, so
// two spellings of one IPv6 address are equal.
bool VAD_MediaController::rendererAt(const std::string &address) {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) return true;
    const std::optional<upnp::HttpUrl> url = upnp::HttpUrl::parse(renderer->descriptionUrl);
    boost::system::error_code notAnAddress;
    const boost::asio::ip::address host = boost::asio::ip::make_address(url ? url->host : std::string(), notAnAddress);
    boost::system::error_code bad;
    const boost::asio::ip::address peer = boost::asio::ip::make_address(address, bad);
    return notAnAddress || bad || host == peer;
}

// Returns a copy of the shared reference, which keeps the device alive for the caller even if it
// is removed or deselected right after the lock is released.
upnp::DeviceDataReference VAD_MediaController::selectedRenderer() {
    const std::lock_guard lock(currentRendererLock);
    return currentRenderer;
}

bool VAD_MediaController::loadLiveStream() {
    // Taken once and used to the end, so a selection changed during the browse does not split the
    // steps between two renderers.
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) {
        say("No renderer selected, select one with setmr\n");
        return true;
    }
    // Its answer is not used: the sink protocol infos come with the renderer's events.
    (void)GetProtocolInfo(renderer);
    // Uses the sink formats known at this moment; a list that arrives later comes through
    // OnRendererStateVariablesChanged and is followed there.
    followFormats(*renderer, GetProtocolInfoSink(renderer));

    upnp::DeviceDataReference server;
    std::string containerId;
    {
        // Copied under the lock and used outside it: the browse waits for the network, and
        // selectOwnMediaServer would be blocked for as long.
        const std::lock_guard lock(currentServerLock);
        server = currentServer;
        containerId = browseContainerId;
    }
    if (!server) {
        say("No server selected, select one with setms\n");
        return true;
    }

    // Objects received before a failed page are still worth a look, so the
    // browse's result matters only through what it returned.
    upnp::MediaObjectList objects;
    (void)BrowseSync(server, containerId, objects);
    if (objects.empty()) return true;

    // Containers are left out, so a folder that bears the live item's title cannot be chosen.
    ItemTable items;
    for (const auto &object : objects)
        if (!object->objectClass.starts_with(kContainerClassPrefix)) items.put(object->id, object->title);
    const std::optional<std::string> chosen = getOurPlaceholderFile(items);
    if (!chosen || chosen->empty()) return true;

    // Points into objects, which owns the parsed entries and has to stay untouched until the URI
    // has been sent.
    const upnp::MediaObject *track = nullptr;
    for (const auto &object : objects) {
        if (equalsIgnoringAsciiCase(object->id, *chosen)) {
            track = object.get();
            break;
        }
    }
    if (!track) {
        say("Couldn't find the track\n");
        return true;
    }
    // sendSetAVTransportURI falls back to resource 0 without checking that there is one, so an
    // object without resources has to stop here.
    if (track->resources.empty()) {
        say("Couldn't find the proper resource\n");
        return true;
    }
    sendSetAVTransportURI(renderer, *track);
    return true;
}

void VAD_MediaController::sendSetAVTransportURI(const upnp::DeviceDataReference &renderer,
                                                const upnp::MediaObject &object) {
    // FindBestResource makes the first choice; when it fails, the index is set back to 0, whatever
    // the call left in it.
    std::size_t resource = 0;
    if (!upnp::succeeded(FindBestResource(renderer, object, resource))) {
        say("No matching resource, fallback to default\n");
        resource = 0;
    }
    // The WAV comes first; a renderer whose rules or settings prefer L16
    // gets that when it takes it.
    const upnp::RendererLimits limits = rendererLimits(
        renderer->uuid, {.manufacturer = renderer->manufacturer, .modelName = renderer->modelName, .userAgent = {}})
        .limits;
    // Replaces the choice only when the sink takes a big-endian PCM resource. With WAV at 0 and
    // L16 at 1, a renderer that prefers and accepts L16 moves from 0 to 1; one whose sink list
    // lacks it stays at 0.
    if (limits.resource == upnp::PreferredResource::L16) {
        if (const auto pcm = bigEndianPcmResource(object, GetProtocolInfoSink(renderer))) resource = *pcm;
    }
    const std::string &uri = object.resources[resource].uri;
    // The metadata holds only the chosen resource, so that a renderer reading
    // the format from it (protocolInfo, rate, channels) reads the one of the
    // URI it fetches. Parsed objects always have the id and class the writer
    // needs; should one not, the renderer still gets the URI, with empty
    // metadata.
    std::string didl;
    (void)upnp::writeDidlDocument(object, resource, didl);
    std::printf("Issuing SetAVTransportURI with url=%s & didl=%s", uri.c_str(), didl.c_str());
    std::fflush(stdout);
    {
        // URI and metadata are stored under one lock, so that a reader who takes it gets a pair
        // that belongs together.
        const std::lock_guard lock(loadedLock);
        loadedUri = uri;
        loadedMetadata = didl;
    }
    // Called before the action goes out, so no event caused by this action can arrive ahead of it.
    liveStreamLoaded(uri);
    // The answer is not awaited: Play follows at once.
    (void)SetAVTransportURI(renderer, kInstanceId, uri, didl);
}

// Reached from loadLiveStream and from SinkProtocolInfo events. The identity comes from the device
// description, so the user agent stays empty.
void VAD_MediaController::followFormats(const upnp::DeviceData &renderer, const std::string &sinkProtocolInfo) {
    formatSteering().follow(renderer.uuid, renderer.friendlyName,
                            {.manufacturer = renderer.manufacturer, .modelName = renderer.modelName, .userAgent = {}},
                            sinkProtocolInfo);
}

// False means only that no renderer is selected; a Play that the renderer refuses still gives true
// here.
bool VAD_MediaController::sendPlay() {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) {
        say("No renderer selected, select one with setmr\n");
        return false;
    }
    (void)Play(renderer, kInstanceId, "1");  // the answer is not used
    return true;
}

bool VAD_MediaController::sendStop() {
    const upnp::DeviceDataReference renderer = selectedRenderer();
    if (!renderer) {
        say("No renderer selected, select one with setmr\n");
        return false;
    }
    (void)Stop(renderer, kInstanceId);  // the answer is not used
    return true;
}

std::optional<std::string> VAD_MediaController::getOurPlaceholderFile(const ItemTable &items) {
    say(" getOurPlaceholderFile()  Select one of the following:\n");
    if (items.empty()) {
        say("None available\n");
        return std::nullopt;
    }
    int number = 0;
    // Among items with the same title the first one listed wins, and the listing ends with it.
    for (const auto &[id, title] : items) {
        std::printf("%d)\t%s (%s)\n", ++number, title.c_str(), id.c_str());
        std::fflush(stdout);
        if (title == kLiveItemTitle) return id;
    }
    return std::nullopt;
}

// Servers without the registrar service are sent nothing; the others get both actions, one after
// the other.
bool VAD_MediaController::OnServerAdded(const upnp::DeviceDataReference &device) {
    if (device->FindServiceByType(kRegistrarType)) {
        invokeRegistrarAction(device, "IsAuthorized");
        invokeRegistrarAction(device, "IsValidated");
    }
    return true;
}

void VAD_MediaController::invokeRegistrarAction(const upnp::DeviceDataReference &server,
                                                std::string_view actionName) {
    upnp::ActionRequestReference action;
    if (!upnp::succeeded(controlPoint->CreateAction(server, kRegistrarTypeVersion1, actionName, action))) return;
    // Asked as other control points ask; the answer changes nothing here.
    (void)controlPoint->InvokeAction(action);
}

bool VAD_MediaController::OnRendererAdded(const upnp::DeviceDataReference &device) {
    if (device->FindServiceByType(upnp::kAVTransportType)) {
        {
            const std::lock_guard lock(renderersLock);
            renderers.put(device->GetUUID(), device);
        }
        // Emitted with the lock released: a directly connected slot that calls availableRenderers
        // would otherwise block on renderersLock.
        emit availableRenderersShanged();
    }
    return true;
}

void VAD_MediaController::OnRendererStateVariablesChanged(const upnp::ServiceDataReference &service,
                                                          const upnp::PropertyValues &changes) {
    const upnp::DeviceDataReference device = service->GetDevice();
    // The null test comes first because a service without a device would equal an empty selection
    // and be dereferenced below. The references themselves are compared, not the UUIDs.
    if (!device || device != selectedRenderer()) return;
    if (service->GetServiceType().starts_with(kConnectionsTypePrefix)) {
        for (const auto &[name, value] : changes)
            if (name == "SinkProtocolInfo") followFormats(*device, value);
        return;
    }
    if (!service->GetServiceType().starts_with(kTransportTypePrefix)) return;
    // Its fields are optional, so an empty value that was reported, such as a cleared
    // NextAVTransportURI, stays distinct from one the event did not mention. An event with none of
    // the five names is not passed on.
    TransportReport report;
    // LastChange's own values come after it; the last of each name is the newest.
    for (const auto &[name, value] : changes) {
        // Later entries overwrite earlier ones: TRANSITIONING followed by PLAYING leaves PLAYING.
        if (name == "TransportState") report.state = value;
        else if (name == "TransportStatus") report.status = value;
        else if (name == "AVTransportURI") report.transportUri = value;
        else if (name == "CurrentTrackURI") report.trackUri = value;
        else if (name == "NextAVTransportURI") report.nextUri = value;
    }
    if (report.state || report.status || report.transportUri || report.trackUri || report.nextUri)
        rendererReported(report);
}

// The table entry goes first and the selection second, which selectRenderer relies on: in the
// opposite order, a renderer selected between the two steps would stay selected after it had gone.
void VAD_MediaController::OnRendererRemoved(const upnp::DeviceDataReference &device) {
    {
        const std::lock_guard lock(renderersLock);
        renderers.erase(device->GetUUID());
    }
    bool wasCurrent = false;
    {
        const std::lock_guard lock(currentRendererLock);
        // Tested and cleared under one lock, so a different renderer selected in the meantime is
        // left alone.
        wasCurrent = currentRenderer == device;
        if (wasCurrent) currentRenderer.reset();
    }
    if (wasCurrent) {
        currentRendererLeft();
        // The empty UUID clears the known volume and mute and sends nothing. It runs without
        // currentRendererLock, because a slot of its changed() signal may ask for
        // connectedRenderer, which takes that lock.
        volume.rendererConnected({});
    }
    emit availableRenderersShanged();
}
