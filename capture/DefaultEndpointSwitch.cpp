#include "capture/DefaultEndpointSwitch.h"

#include <QSettings>
#include <QString>
#include <cstdio>
#include <vector>

namespace {

constexpr char kCardSpeakersName[] = "Speakers (Veltrane)";
constexpr char kCardSuffix[] = " (Veltrane)";

struct Named {
    std::string id;
    std::string name;
};

// The card's playback endpoint has exactly its name; its capture endpoints
// (the sink's monitor, the emulated line) end with the card's mark.
bool isCard(audio::DataFlow flow, const std::string &name) {
    if (flow == audio::DataFlow::Render)
        return name == kCardSpeakersName;
    const std::string suffix = kCardSuffix;
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<Named> named(const std::shared_ptr<audio::Endpoint> &endpoint) {
    Named found;
    std::shared_ptr<audio::PropertyStore> store;
    audio::PropertyValue name;
    if (audio::failed(endpoint->getId(found.id)) || audio::failed(endpoint->openPropertyStore(store)))
        return std::nullopt;
    (void)store->getValue(audio::kFriendlyNameKey, name);  // an unnamed endpoint is not the card
    found.name = name.value_or("");
    return found;
}

std::optional<Named> defaultOf(audio::DeviceEnumerator &enumerator, audio::DataFlow flow) {
    std::shared_ptr<audio::Endpoint> endpoint;
    if (audio::failed(enumerator.getDefaultAudioEndpoint(flow, audio::Role::Multimedia, endpoint)))
        return std::nullopt;
    return named(endpoint);
}

std::vector<Named> activeOf(audio::DeviceEnumerator &enumerator, audio::DataFlow flow) {
    std::vector<Named> all;
    std::shared_ptr<audio::EndpointCollection> collection;
    std::uint32_t count = 0;
    if (audio::failed(enumerator.enumAudioEndpoints(flow, audio::kDeviceStateActive, collection)) ||
        audio::failed(collection->getCount(count)))
        return all;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<audio::Endpoint> endpoint;
        if (audio::succeeded(collection->item(i, endpoint)))
            if (std::optional<Named> one = named(endpoint))
                all.push_back(std::move(*one));
    }
    return all;
}

QSettings settings() { return QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")); }

// The card as the default: the user's own endpoint is the recorded one
// while it is there, else the first other one.
std::optional<Named> usersOwn(audio::DeviceEnumerator &enumerator, audio::DataFlow flow, const char *key) {
    const std::string recorded = settings().value(key).toString().toStdString();
    const std::vector<Named> active = activeOf(enumerator, flow);
    std::optional<Named> first;
    for (const Named &one : active) {
        if (isCard(flow, one.name))
            continue;
        if (one.id == recorded)
            return one;
        if (!first)
            first = one;
    }
    return first;
}

}  // namespace

// The result speaks only for creating the policy object: a failure there ends the loop, and roles
// already set stay set. A refused role does not show in it.
audio::Result setDefaultForAllRoles(audio::Platform &platform, const std::string &deviceId) {
    for (audio::Role role :
         {audio::Role::Console, audio::Role::Multimedia, audio::Role::Communications}) {
        std::shared_ptr<audio::PolicyConfig> policy;
        const audio::Result created = platform.createPolicyConfig(policy);
        if (audio::failed(created))
            return created;
        // The roles are set one by one; one that refuses leaves the others as they go.
        (void)policy->setDefaultEndpoint(deviceId, role);
    }
    return audio::kOk;
}

DefaultEndpointSwitch::DefaultEndpointSwitch(std::shared_ptr<audio::Platform> platform)
    : platform_(std::move(platform)) {}

DefaultEndpointSwitch::~DefaultEndpointSwitch() {
    // Nothing left to tell at the end.
    if (savedId_)
        (void)setDefaultForAllRoles(*platform_, *savedId_);
    if (!savedCaptureId_)
        return;
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    if (audio::failed(platform_->createDeviceEnumerator(enumerator)))
        return;
    const std::optional<Named> now = defaultOf(*enumerator, audio::DataFlow::Capture);
    if (now && isCard(audio::DataFlow::Capture, now->name))
        (void)setDefaultForAllRoles(*platform_, *savedCaptureId_);
}

void DefaultEndpointSwitch::rememberDefault() {
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    if (audio::failed(platform_->createDeviceEnumerator(enumerator)))
        return;
    const std::optional<Named> render = defaultOf(*enumerator, audio::DataFlow::Render);
    const std::optional<Named> capture = defaultOf(*enumerator, audio::DataFlow::Capture);
    QSettings record = settings();
    std::optional<Named> kept = render;
    const bool leftOnTheCard = render && isCard(audio::DataFlow::Render, render->name);
    if (leftOnTheCard) {
        kept = usersOwn(*enumerator, audio::DataFlow::Render, kOriginalPlaybackKey);
        std::printf("The default device is the card, as a run that did not end left it; %s comes back at the end\n",
                    kept ? kept->name.c_str() : "no other device");
    } else if (render) {
        record.setValue(kOriginalPlaybackKey, QString::fromStdString(render->id));
    }
    if (capture && !isCard(audio::DataFlow::Capture, capture->name)) {
        record.setValue(kOriginalCaptureKey, QString::fromStdString(capture->id));
    } else if (capture && leftOnTheCard) {
        if (const std::optional<Named> own = usersOwn(*enumerator, audio::DataFlow::Capture, kOriginalCaptureKey))
            savedCaptureId_ = own->id;
    }
    // On disk before the switch: a kill right after it finds the record.
    record.sync();
    if (!kept)
        return;
    savedId_ = kept->id;
    std::printf("Original default device is %s\n", kept->name.c_str());
}

audio::Result DefaultEndpointSwitch::switchToVirtualCard() {
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    audio::Result result = platform_->createDeviceEnumerator(enumerator);
    if (audio::failed(result))
        return result;
    std::shared_ptr<audio::EndpointCollection> collection;
    result = enumerator->enumAudioEndpoints(audio::DataFlow::Render, audio::kDeviceStateActive,
                                            collection);
    if (audio::failed(result))
        return result;
    std::uint32_t count = 0;
    result = collection->getCount(count);
    // With no active render endpoint the loop is passed over and the result of getCount is
    // returned.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<audio::Endpoint> endpoint;
        std::string id;
        std::shared_ptr<audio::PropertyStore> store;
        audio::PropertyValue name;
        // The calls run in order and stop at the first failure, since each needs the endpoint from
        // item. A failure skips this endpoint only, and the search goes on with the next.
        if (audio::failed(result = collection->item(i, endpoint)) ||
            audio::failed(result = endpoint->getId(id)) ||
            audio::failed(result = endpoint->openPropertyStore(store)) ||
            audio::failed(result = store->getValue(audio::kFriendlyNameKey, name)))
            continue;
        // The search does not stop at a match: if two endpoints bear the name, both are set in
        // turn and the later one has the last word.
        if (name == kCardSpeakersName)
            result = setDefaultForAllRoles(*platform_, id);
    }
    return result;
}
