/*
 * Drives renderers in two directions. The action methods build an argument list and go through
 * invoke, which notes the request in inFlight_ before handing it to the control point;
 * OnActionResponse takes it out again and picks the delegate call by action name. The device
 * callbacks keep renderers_ up to date, and OnEventNotify passes on only events of devices found
 * there. Each map has its own mutex, held just for the map access and never while the delegate is
 * called, so a delegate may call back into the controller.
 */
#include "upnp/av/MediaController.h"

#include <optional>

#include "upnp/av/EventSubscription.h"
#include "upnp/av/ResourceMatching.h"
#include "upnp/av/TrackTime.h"

namespace upnp {
namespace {

constexpr const char *kLogger = "upnp.controller";
constexpr std::string_view kTransportServiceType = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr std::string_view kConnectionsServiceType = "urn:schemas-upnp-org:service:ConnectionManager:1";
// Lookups on a device use the forms ending in "*"; the ":1" forms name the service when invoke
// creates an action.
constexpr std::string_view kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:*";
constexpr std::string_view kRenderingServiceType = "urn:schemas-upnp-org:service:RenderingControl:1";
// Matched with starts_with against the type a service reports, so RenderingControl:1 and
// RenderingControl:2 both pass.
constexpr std::string_view kRenderingTypePrefix = "urn:schemas-upnp-org:service:RenderingControl:";


// An argument that can't be read and one that is present but empty both give an empty string, so
// callers can't tell them apart.
std::string outArgument(const ActionRequest &action, std::string_view name) {
    std::string value;
    return succeeded(action.GetArgumentValue(name, value)) ? value : std::string();
}

}  // namespace

// Registers in the body, when all members are constructed, since callbacks may come from another
// thread from then on. With a null control point nothing is heard, and invoke answers
// kErrorInvalidParameters.
MediaController::MediaController(std::shared_ptr<ControlPoint> controlPoint, MediaControllerDelegate *delegate)
    : controlPoint_(std::move(controlPoint)), delegate_(delegate) {
    if (controlPoint_) controlPoint_->AddListener(this);
}

// The body runs before the members are destroyed, so the controller leaves the listeners while the
// maps and mutexes its callbacks use still exist.
MediaController::~MediaController() { stopListening(); }

void MediaController::stopListening() {
    // A derived class may have called this already when the destructor does. The flag lets one
    // call remove the listener; another thread calling meanwhile waits until the removal is done.
    std::call_once(stopped_, [this] {
        if (controlPoint_) controlPoint_->RemoveListener(this);
    });
}

// The copy is made under the lock, so the caller can walk it without holding the mutex; later
// additions and removals don't show in it.
std::map<std::string, DeviceDataReference> MediaController::GetRenderers() const {
    const std::lock_guard lock(renderersMutex_);
    return renderers_;
}

// Compares the object itself and not just the UUID: once a newer object has taken over a UUID, the
// older one no longer counts as tracked.
bool MediaController::isTracked(const DeviceData &device) const {
    const std::lock_guard lock(renderersMutex_);
    const auto known = renderers_.find(device.GetUUID());
    return known != renderers_.end() && known->second.get() == &device;
}

void MediaController::OnDeviceAdded(const DeviceDataReference &device) {
    if (!device->GetType().starts_with(kMediaRendererTypePrefix)) return;
    const ServiceDataReference connections = device->FindServiceByType(kConnectionManagerType);
    const ServiceDataReference rendering = device->FindServiceByType(kRenderingControlType);
    if (!connections || !rendering) return;
    {
        const std::lock_guard lock(renderersMutex_);
        // Entered before the delegate hears of it, so that GetRenderers called from
        // OnRendererAdded already has the device and the first events pass isTracked. An entry
        // with the same UUID is replaced.
        renderers_[device->GetUUID()] = device;
    }
    // A delegate answering false only prevents the subscriptions; the renderer stays in renderers_
    // and can still be driven.
    if (MediaControllerDelegate *delegate = delegate_; delegate && !delegate->OnRendererAdded(device)) return;
    // AVTransport is optional, so its lookup may give null, which subscribeToEvents skips.
    subscribeToEvents(*controlPoint_, *device, {device->FindServiceByType(kAVTransportType), connections, rendering},
                      kLogger);
}

void MediaController::OnDeviceRemoved(const DeviceDataReference &device) {
    {
        const std::lock_guard lock(renderersMutex_);
        const auto known = renderers_.find(device->GetUUID());
        // A device that was never tracked, or whose UUID now belongs to a newer object, changes
        // nothing and isn't reported.
        if (known == renderers_.end() || known->second != device) return;
        renderers_.erase(known);
    }
    if (MediaControllerDelegate *delegate = delegate_) delegate->OnRendererRemoved(device);
}

void MediaController::OnEventNotify(const ServiceDataReference &service, const PropertyValues &changes) {
    const DeviceDataReference device = service->GetDevice();
    if (!device || !isTracked(*device)) return;
    // Loaded once into a local, as SetDelegate may change the atomic between the null test and the
    // calls.
    MediaControllerDelegate *delegate = delegate_;
    if (!delegate) return;
    delegate->OnRendererStateVariablesChanged(service, changes);
    if (!service->GetServiceType().starts_with(kRenderingTypePrefix)) return;
    RenderingControlChange change;
    // Should the event hold several LastChange values, they merge into one call, the later winning
    // field by field: volume 10, then volume 12 with mute on, is reported as volume 12, mute on.
    for (const auto &[name, value] : changes) {
        if (name != "LastChange") continue;
        const RenderingControlChange told = parseRenderingControlLastChange(value);
        if (told.volume) change.volume = told.volume;
        if (told.mute) change.mute = told.mute;
    }
    if (!change.empty()) delegate->OnRenderingControlChanged(device, change);
}

void MediaController::OnActionResponse(Result result, const ActionRequestReference &action, void *userData) {
    {
        const std::lock_guard lock(actionsMutex_);
        // Erasing, rather than just looking up, also means a request is answered at most once.
        if (inFlight_.erase(action.get()) == 0) return;  // not one of ours
    }
    MediaControllerDelegate *delegate = delegate_;
    if (!delegate) return;
    const DeviceDataReference &device = action->GetDevice();
    const std::string &name = action->GetActionName();
    if (name == "GetProtocolInfo") {
        // After a failure both lists are handed over empty beside the result.
        const bool answered = succeeded(result);
        delegate->OnGetProtocolInfoResult(result, device, answered ? outArgument(*action, "Source") : std::string(),
                                          answered ? outArgument(*action, "Sink") : std::string(), userData);
    } else if (name == "SetAVTransportURI") {
        delegate->OnSetAVTransportURIResult(result, device, userData);
    } else if (name == "Play") {
        delegate->OnPlayResult(result, device, userData);
    } else if (name == "Stop") {
        delegate->OnStopResult(result, device, userData);
    } else if (name == "GetPositionInfo") {
        // The result is passed as it came even when there is no position to give, unlike GetVolume
        // and GetMute below.
        delegate->OnGetPositionInfoResult(result, device,
                                          succeeded(result) ? parseTrackTime(outArgument(*action, "RelTime"))
                                                            : std::nullopt,
                                          userData);
    } else if (name == "GetVolume") {
        // An answer that is no ui2 is a failed one.
        const std::optional<std::uint16_t> volume =
            succeeded(result) ? parseUpnpUi2(outArgument(*action, "CurrentVolume")) : std::nullopt;
        // A CurrentVolume of "35" arrives as success with 35. Without a readable value the
        // delegate gets kFailure, whatever code the failed action carried, and 0 is just a filler.
        delegate->OnGetVolumeResult(volume ? result : kFailure, device, volume.value_or(0), userData);
    } else if (name == "GetMute") {
        const std::optional<bool> mute =
            succeeded(result) ? parseUpnpBoolean(outArgument(*action, "CurrentMute")) : std::nullopt;
        // As with the volume, false means "not muted" only when the result is a success.
        delegate->OnGetMuteResult(mute ? result : kFailure, device, mute.value_or(false), userData);
    } else if (name == "SetVolume") {
        delegate->OnSetVolumeResult(result, device, userData);
    } else if (name == "SetMute") {
        delegate->OnSetMuteResult(result, device, userData);
    }
}

Result MediaController::invoke(const DeviceDataReference &device, std::string_view serviceType,
                               std::string_view actionName, const Arguments &arguments, void *userData) {
    if (!controlPoint_ || !device) return kErrorInvalidParameters;
    ActionRequestReference action;
    if (const Result result = controlPoint_->CreateAction(device, serviceType, actionName, action);
        !succeeded(result))
        return result;
    // A refused argument returns before the request is recorded or sent, so there is nothing to
    // undo.
    for (const auto &[name, value] : arguments)
        if (const Result result = action->SetArgumentValue(name, value); !succeeded(result)) return result;
    {
        const std::lock_guard lock(actionsMutex_);
        // Must precede InvokeAction: the answer may come on another thread before that call
        // returns, and OnActionResponse would drop it as unknown. The stored reference also keeps
        // the request alive, so its address stays unique as a key.
        inFlight_.emplace(action.get(), action);
    }
    const Result result = controlPoint_->InvokeAction(action, userData);
    if (!succeeded(result)) {
        const std::lock_guard lock(actionsMutex_);
        // A request that didn't go out gets no answer to clear its entry, which would otherwise
        // stay as long as the controller.
        inFlight_.erase(action.get());
    }
    return result;
}

Result MediaController::GetProtocolInfo(const DeviceDataReference &device, void *userData) {
    return invoke(device, kConnectionsServiceType, "GetProtocolInfo", {}, userData);
}

// The views are copied into the argument strings, so they needn't outlive the call.
Result MediaController::SetAVTransportURI(const DeviceDataReference &device, std::uint32_t instanceId,
                                          std::string_view uri, std::string_view metadata, void *userData) {
    return invoke(device, kTransportServiceType, "SetAVTransportURI",
                  {{"InstanceID", std::to_string(instanceId)},
                   {"CurrentURI", std::string(uri)},
                   {"CurrentURIMetaData", std::string(metadata)}},
                  userData);
}

Result MediaController::SetNextAVTransportURI(const DeviceDataReference &device, std::uint32_t instanceId,
                                              std::string_view uri, std::string_view metadata, void *userData) {
    return invoke(device, kTransportServiceType, "SetNextAVTransportURI",
                  {{"InstanceID", std::to_string(instanceId)},
                   {"NextURI", std::string(uri)},
                   {"NextURIMetaData", std::string(metadata)}},
                  userData);
}

Result MediaController::Play(const DeviceDataReference &device, std::uint32_t instanceId, std::string_view speed,
                             void *userData) {
    return invoke(device, kTransportServiceType, "Play",
                  {{"InstanceID", std::to_string(instanceId)}, {"Speed", std::string(speed)}}, userData);
}

Result MediaController::Stop(const DeviceDataReference &device, std::uint32_t instanceId, void *userData) {
    return invoke(device, kTransportServiceType, "Stop", {{"InstanceID", std::to_string(instanceId)}}, userData);
}

Result MediaController::GetPositionInfo(const DeviceDataReference &device, std::uint32_t instanceId, void *userData) {
    return invoke(device, kTransportServiceType, "GetPositionInfo", {{"InstanceID", std::to_string(instanceId)}},
                  userData);
}

Result MediaController::GetVolume(const DeviceDataReference &device, std::uint32_t instanceId,
                                  std::string_view channel, void *userData) {
    return invoke(device, kRenderingServiceType, "GetVolume",
                  {{"InstanceID", std::to_string(instanceId)}, {"Channel", std::string(channel)}}, userData);
}

// The volume isn't clamped to GetVolumeRange here; if SetArgumentValue refuses it, invoke returns
// that error and nothing is sent.
Result MediaController::SetVolume(const DeviceDataReference &device, std::uint32_t instanceId,
                                  std::string_view channel, std::uint16_t volume, void *userData) {
    return invoke(device, kRenderingServiceType, "SetVolume",
                  {{"InstanceID", std::to_string(instanceId)},
                   {"Channel", std::string(channel)},
                   {"DesiredVolume", std::to_string(volume)}},
                  userData);
}

Result MediaController::GetMute(const DeviceDataReference &device, std::uint32_t instanceId,
                                std::string_view channel, void *userData) {
    return invoke(device, kRenderingServiceType, "GetMute",
                  {{"InstanceID", std::to_string(instanceId)}, {"Channel", std::string(channel)}}, userData);
}

Result MediaController::SetMute(const DeviceDataReference &device, std::uint32_t instanceId,
                                std::string_view channel, bool mute, void *userData) {
    return invoke(device, kRenderingServiceType, "SetMute",
                  {{"InstanceID", std::to_string(instanceId)},
                   {"Channel", std::string(channel)},
                   {"DesiredMute", mute ? "1" : "0"}},
                  userData);
}

// Reads the description already at hand and sends no action. Limits of "0" and "30" give 0 to 30;
// a missing or unreadable limit, or a minimum not below the maximum, leaves the default 0 to 100.
VolumeRange MediaController::GetVolumeRange(const DeviceDataReference &device) const {
    VolumeRange range;
    const ServiceDataReference rendering = device ? device->FindServiceByType(kRenderingControlType) : nullptr;
    if (!rendering) return range;
    const StateVariableDescription *volume = rendering->description().findStateVariable("Volume");
    if (!volume || !volume->allowedRange) return range;
    const auto minimum = parseUpnpUi2(volume->allowedRange->minimum);
    const auto maximum = parseUpnpUi2(volume->allowedRange->maximum);
    // A range that is no range is not the device's word.
    if (minimum && maximum && *minimum < *maximum) range = {*minimum, *maximum};
    return range;
}

// Empty stands alike for a null device, a missing ConnectionManager and a variable without a
// value.
std::string MediaController::GetProtocolInfoSink(const DeviceDataReference &device) const {
    if (!device) return {};
    const ServiceDataReference connections = device->FindServiceByType(kConnectionManagerType);
    if (!connections) return {};
    return connections->GetStateVariableValue("SinkProtocolInfo").value_or("");
}

// Works from the sink list the service holds at this moment and doesn't ask the renderer, so the
// outcome can change once an event brings a new list.
Result MediaController::FindBestResource(const DeviceDataReference &device, const MediaObject &object,
                                         std::size_t &resourceIndex) const {
    // An empty list (not told yet) is findBestResource's kFailure.
    return findBestResource(object, parseProtocolInfoList(GetProtocolInfoSink(device)), resourceIndex);
}

}  // namespace upnp
