#include "audio/pulse/PulsePlatform.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <utility>

#include "audio/backend/ListenerRegistration.h"
#include "audio/pulse/PulseEndpoint.h"
#include "audio/pulse/PulseOperation.h"
#include "audio/pulse/PulseStream.h"

namespace audio {

namespace {

// Sink inputs are included because an application that starts, stops or corks its playback changes
// card_.inputs while the sink itself stays.
constexpr std::uint32_t kSubscriptions = PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                         PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                         PA_SUBSCRIPTION_MASK_SERVER;

// A process of the same program runs with that id (this one included).
bool runsAsUs(long pid) {
    if (pid == static_cast<long>(::getpid()))
        return true;
    std::ifstream theirs("/proc/" + std::to_string(pid) + "/comm");
    std::ifstream ours("/proc/self/comm");
    std::string theirName;
    std::string ourName;
    return std::getline(theirs, theirName) && std::getline(ours, ourName) && theirName == ourName;
}

}  // namespace

std::string PulsePlatform::cardModuleArguments(long ownerPid) {
    return std::string("sink_name=") + PulseCard::kSinkName +
           " sink_properties=\"device.description='Speakers (Veltrane)' " + kOwnerProperty + "=" +
           std::to_string(ownerPid) + "\" format=s24le norewinds=1";
}

PulsePlatform::PulsePlatform()
    : notifications_(std::make_shared<NotificationThread>()),
      mainloop_(std::make_shared<PulseMainloop>()) {}

Result PulsePlatform::open(std::shared_ptr<PulsePlatform> &platform, std::string &error) {
    std::shared_ptr<PulsePlatform> opened(new PulsePlatform());
    if (!opened->setUp(error))
        return kBackendUnavailable;
    opened->prepareCard();
    PulsePlatform *running = opened.get();
    opened->reconnector_ = std::thread([running] { running->reconnectWhileRunning(); });
    platform = std::move(opened);
    return kOk;
}

bool PulsePlatform::setUp(std::string &error) {
    if (!mainloop_->running()) {
        error = "cannot start the libpulse mainloop";
        return false;
    }
    PulseLock lock(*mainloop_);
    if (!connectContext(error))
        return false;
    foundDefaults_ = defaults_;
    return true;
}

bool PulsePlatform::connectContext(std::string &error) {
    auto context = std::make_unique<PulseContext>(*mainloop_, "Veltrane");
    if (!context->connect(error))
        return false;
    context_ = std::move(context);
    context_->onLost([this] { connectionLost(); });
    pa_context_set_subscribe_callback(context_->get(), &PulsePlatform::serverEvent, this);
    const std::optional<PulseDefaults> found = context_->defaults();
    if (!context_->subscribe(kSubscriptions) || !found) {
        error = "the sound server does not answer requests: " + context_->lastError();
        context_.reset();
        return false;
    }
    defaults_ = *found;
    serverTraits_ = PulseStream::traitsOf(context_->serverName().value_or(""));
    return true;
}

void PulsePlatform::prepareCard(bool reconnecting) {
    PulseLock lock(*mainloop_);
    if (device(DataFlow::Render, PulseCard::kSinkName)) {
        takeOverLeftoverCard(reconnecting);
    } else {
        std::string error;
        loadedModule_ = context_->loadModule(kCardModule, cardModuleArguments(::getpid()).c_str(), error);
        if (!loadedModule_)
            cardProblem_ = "cannot load " + std::string(kCardModule) + " for the card: " + error;
    }
    refreshCard();
    // The card's state is known before anyone asks for it.
    if (!mainloop_->waitUntil([this] { return card_.present || !connected(); },
                              PulseContext::kRequestTimeout) &&
        cardProblem_.empty())
        cardProblem_ = "the card's sink \"veltrane\" does not appear";
    // The monitor carries the samples as the sink's volume leaves them: at
    // 100 % they are the applications' own. Lowered later on the desktop, it
    // scales them, as any sound card's volume would.
    const std::optional<PulseDevice> sink =
        card_.present ? device(DataFlow::Render, PulseCard::kSinkName) : std::nullopt;
    if (sink && !context_->setSinkVolumeFull(sink->name, sink->sampleSpec.channels))
        std::printf("Cannot set the volume of \"%s\" to 100 %%: %s\n", PulseCard::kDescription,
                    context_->lastError().c_str());
}

// Only a card module the program loads is looked at: one without an owner
// comes from a run of an older build, and goes like one whose owner is gone.
void PulsePlatform::takeOverLeftoverCard(bool reconnecting) {
    const std::optional<std::vector<PulseModule>> modules = context_->modules();
    if (!modules)
        return;
    static const std::regex ours(std::string("(^| )sink_name=") + PulseCard::kSinkName + "( |$)");
    static const std::regex owner(std::string(kOwnerProperty) + "=([0-9]{1,9})([ '\"]|$)");
    for (const PulseModule &module : *modules) {
        std::smatch pid;
        if (module.name != kCardModule || !std::regex_search(module.argument, ours))
            continue;
        const bool owned = std::regex_search(module.argument, pid, owner);
        if (owned && reconnecting && std::stol(pid[1].str()) == static_cast<long>(::getpid())) {
            loadedModule_ = module.index;  // only the connection ended: the card is still ours
            return;
        }
        if (owned && runsAsUs(std::stol(pid[1].str())))
            continue;
        loadedModule_ = module.index;
        tookOverLeftover_ = true;
        return;
    }
}

PulsePlatform::~PulsePlatform() {
    stopReconnecting();
    {
        PulseLock lock(*mainloop_);
        closing_ = true;
        if (context_)
            context_->onLost(nullptr);
        if (connected())
            pa_context_set_subscribe_callback(context_->get(), nullptr, nullptr);
    }
    // No announcement can come now; those on their way reach the listeners.
    notifications_->flush();
    {
        PulseLock lock(*mainloop_);
        for (const auto &weak : streams_) {
            if (const std::shared_ptr<PulseStream> stream = weak.lock())
                stream->detach();
        }
        if (connected()) {
            // Nobody should be left on the card once it goes, nor on its monitor.
            if (const std::optional<PulseDefaults> now = context_->defaults()) {
                if (now->sink == PulseCard::kSinkName && !foundDefaults_.sink.empty() &&
                    foundDefaults_.sink != PulseCard::kSinkName)
                    (void)context_->setDefault(DataFlow::Render, foundDefaults_.sink);
                if (now->source == card_.monitorName && !foundDefaults_.source.empty() &&
                    foundDefaults_.source != card_.monitorName)
                    (void)context_->setDefault(DataFlow::Capture, foundDefaults_.source);
            }
            if (loadedModule_)
                (void)context_->unloadModule(*loadedModule_);  // the server keeps it after we go
        }
        context_.reset();
    }
    mainloop_.reset();
    notifications_.reset();
    releaseListeners(listeners_);
}

// An empty optional means the server could not be asked; an empty vector means it has no such
// devices.
std::optional<std::vector<PulseDevice>> PulsePlatform::devices(DataFlow flow) {
    return connected() ? context_->devices(flow) : std::nullopt;
}

// Lists the whole flow and searches it by name. The empty result covers both an unknown name and a
// failed listing, so callers check connected() to tell the two apart.
std::optional<PulseDevice> PulsePlatform::device(DataFlow flow, const std::string &name) {
    const std::optional<std::vector<PulseDevice>> all = devices(flow);
    if (!all)
        return std::nullopt;
    const auto found = std::find_if(all->begin(), all->end(),
                                    [&](const PulseDevice &d) { return d.name == name; });
    return found == all->end() ? std::nullopt : std::optional(*found);
}

Result PulsePlatform::defaultDevice(DataFlow flow, PulseDevice &found) {
    if (!connected())
        return kDeviceInvalidated;
    const std::string name = flow == DataFlow::Render ? defaults_.sink : captureDefault();
    const std::optional<PulseDevice> known = device(flow, name);
    if (!known)
        return connected() ? kNotFound : kDeviceInvalidated;
    found = *known;
    return kOk;
}

// Confirmed by the server's change event: a read-back right after the
// request can still show the old default (pipewire-pulse).
Result PulsePlatform::setDefault(const std::string &name) {
    if (!connected())
        return kDeviceInvalidated;
    // The id carries no flow, so it is looked up among the sinks first and then among the sources.
    DataFlow flow = DataFlow::Render;
    if (!device(DataFlow::Render, name)) {
        if (!device(DataFlow::Capture, name))
            return connected() ? kNotFound : kDeviceInvalidated;
        flow = DataFlow::Capture;
    }
    // Reads defaults_ anew at each call, so the wait below sees what applyDefaults stored
    // meanwhile.
    const auto current = [&] { return flow == DataFlow::Render ? defaults_.sink : defaults_.source; };
    if (current() == name)
        return kOk;
    if (!context_->setDefault(flow, name))
        return connected() ? kFail : kDeviceInvalidated;
    // With "speakers" current and "headset" requested, the server event leads through
    // refreshDefaults to applyDefaults, which stores "headset" and signals, and the result is kOk.
    // A lost connection also ends the wait, hence the second connected() test; that case and the
    // timeout give kFail.
    return mainloop_->waitUntil([&] { return current() == name || !connected(); },
                                kDefaultChangeTimeout) && connected()
               ? kOk
               : kFail;
}

Result PulsePlatform::createStream(const std::string &sourceName,
                                   std::shared_ptr<PulseStream> &stream) {
    if (!connected())
        return kDeviceInvalidated;
    const std::optional<PulseDevice> source = device(DataFlow::Capture, sourceName);
    if (!source)
        return kDeviceInvalidated;
    const bool carriesCard = card_.present && sourceName == card_.monitorName;
    stream = std::make_shared<PulseStream>(mainloop_, context_->get(), notifications_, sourceName,
                                           carriesCard, source->sampleSpec, serverTraits_);
    stream->setFormatChoice(formatChoice_);
    stream->cardChanged(card_);
    std::erase_if(streams_, [](const std::weak_ptr<PulseStream> &s) { return s.expired(); });
    streams_.push_back(stream);
    return kOk;
}

Result PulsePlatform::setCardFormatChoice(CardFormatChoice choose) {
    PulseLock lock(*mainloop_);
    formatChoice_ = std::move(choose);
    for (const auto &weak : streams_) {
        if (const std::shared_ptr<PulseStream> stream = weak.lock())
            stream->setFormatChoice(formatChoice_);
    }
    return kOk;
}

// Runs on the mainloop thread, so it may only send requests: waiting here would block the thread
// that delivers the replies. The index and the kind of change are ignored because a refresh reads
// the whole state again.
void PulsePlatform::serverEvent(pa_context *, pa_subscription_event_type_t type, std::uint32_t,
                                void *userdata) {
    auto *self = static_cast<PulsePlatform *>(userdata);
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SERVER:
            self->refreshDefaults();
            break;
        case PA_SUBSCRIPTION_EVENT_SINK:
        case PA_SUBSCRIPTION_EVENT_SOURCE:
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            self->refreshCard();
            break;
        default:
            break;
    }
}

void PulsePlatform::refreshDefaults() {
    letRun(pa_context_get_server_info(
        context_->get(),
        [](pa_context *, const pa_server_info *info, void *userdata) {
            // A failed request keeps the last known defaults.
            if (!info)
                return;
            static_cast<PulsePlatform *>(userdata)->applyDefaults(
                {info->default_sink_name ? info->default_sink_name : "",
                 info->default_source_name ? info->default_source_name : ""});
        },
        this));
}

// The sink first, then the inputs: the server answers in order, so the
// inputs are filtered with the sink's index of the same refresh.
void PulsePlatform::refreshCard() {
    letRun(pa_context_get_sink_info_by_name(
        context_->get(), PulseCard::kSinkName,
        [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *self = static_cast<PulsePlatform *>(userdata);
            // Negative means the request failed, as it does when no sink has this name, so the
            // card counts as absent. The closing call with a positive eol carries no info and
            // changes nothing.
            if (eol < 0) {
                self->pendingCard_ = PulseCard{};
            } else if (info) {
                self->pendingCard_.present = true;
                self->pendingCard_.sinkIndex = info->index;
                self->pendingCard_.sinkSpec = info->sample_spec;
                self->pendingCard_.monitorName = info->monitor_source_name ? info->monitor_source_name : "";
            }
        },
        this));
    letRun(pa_context_get_sink_input_info_list(
        context_->get(),
        [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
            auto *self = static_cast<PulsePlatform *>(userdata);
            // With the card's sink at index 7 and inputs on sinks 7, 3 and 7, two are collected.
            // The final call, end of list or error, then publishes the card.
            if (info && eol == 0) {
                if (self->pendingCard_.present && info->sink == self->pendingCard_.sinkIndex)
                    self->collectedInputs_.push_back({info->index, info->corked != 0, info->sample_spec});
                return;
            }
            PulseCard card = std::move(self->pendingCard_);
            card.inputs = std::move(self->collectedInputs_);
            // Moved-from members have no dependable content; both are reset so that the next
            // refresh starts empty.
            self->pendingCard_ = PulseCard{};
            self->collectedInputs_.clear();
            self->applyCard(std::move(card));
        },
        this));
}

// The user's default source is their microphone or headset: while the card
// is there, the capture's default is the card's monitor whatever they pick.
std::string PulsePlatform::captureDefault() const {
    return card_.present && !card_.monitorName.empty() ? card_.monitorName : defaults_.source;
}

void PulsePlatform::announceDefault(DataFlow flow, const std::string &id) {
    for (int role = 0; role < kRoleCount; ++role) {
        announce([flow, role, id](EndpointEvents &listener) {
            (void)listener.OnDefaultDeviceChanged(flow, static_cast<Role>(role), id);
        });
    }
}

void PulsePlatform::applyDefaults(const PulseDefaults &defaults) {
    const PulseDefaults before = defaults_;
    const std::string captureBefore = captureDefault();
    defaults_ = defaults;
    mainloop_->signal();
    noteSinkNews();
    if (before.sink != defaults.sink)
        announceDefault(DataFlow::Render, defaults.sink);
    // After a lost connection the capture's new default is told with the card.
    if (captureDefault() != captureBefore && !captureNewsOwed_)
        announceDefault(DataFlow::Capture, captureDefault());
}

void PulsePlatform::applyCard(PulseCard card) {
    const bool left = card_.present && !card.present;
    const std::string monitor = card_.monitorName;
    const std::string captureBefore = captureDefault();
    card_ = std::move(card);
    mainloop_->signal();
    if (connected())
        noteSinkNews();
    // A lost connection tells nothing; the first card news of the new one
    // says where the capture is now, whether it changed or not.
    const bool owed = connected() && std::exchange(captureNewsOwed_, false);
    if ((captureDefault() != captureBefore || owed) && connected())
        announceDefault(DataFlow::Capture, captureDefault());
    for (const auto &weak : streams_) {
        if (const std::shared_ptr<PulseStream> stream = weak.lock())
            stream->cardChanged(card_);
    }
    if (left) {
        announce([monitor](EndpointEvents &listener) {
            (void)listener.OnDeviceStateChanged(monitor, kDeviceStateNotPresent);
        });
    }
}

// Mainloop thread. The streams of the connection are dead, but their
// sessions are not disconnected: the capture's switch for a removal would
// find no default now and end. The new default's news, once the server is
// back, moves the capture instead (a removal on top of it would move it
// twice, the second time waiting for news that no longer comes).
void PulsePlatform::connectionLost() {
    const std::string reason = context_->lastError();  // before the streams' calls change it
    for (const auto &weak : streams_) {
        if (const std::shared_ptr<PulseStream> stream = weak.lock())
            stream->detach();
    }
    streams_.clear();
    captureNewsOwed_ = true;
    PulseCard gone;
    applyCard(gone);
    {
        std::lock_guard lock(reconnectLock_);
        reconnectWanted_ = true;
        lostReason_ = reason;
    }
    reconnectWake_.notify_all();
}

std::string PulsePlatform::cardProblem() const {
    PulseLock lock(*mainloop_);
    return cardProblem_;
}

Result PulsePlatform::listEndpoints(DataFlow flow, std::uint32_t stateMask,
                                   std::vector<std::shared_ptr<Endpoint>> &found) {
    std::optional<std::vector<PulseDevice>> listed;
    {
        PulseLock lock(*mainloop_);
        listed = devices(flow);
    }
    if (!listed)
        return kDeviceInvalidated;
    // The server lists only the devices that are there: all of them active.
    if ((stateMask & kDeviceStateActive) != 0) {
        // Endpoints are appended to what found already holds, and get only a weak reference to the
        // platform. A mask without the active bit adds none and still succeeds.
        for (PulseDevice &device : *listed)
            found.push_back(std::make_shared<PulseEndpoint>(weak_from_this(), std::move(device), flow));
    }
    return kOk;
}

Result PulsePlatform::findDefaultEndpoint(DataFlow flow, Role,
                                          std::shared_ptr<Endpoint> &endpoint) {
    PulseDevice device;
    Result result;
    {
        PulseLock lock(*mainloop_);
        result = defaultDevice(flow, device);
    }
    if (succeeded(result))
        endpoint = std::make_shared<PulseEndpoint>(weak_from_this(), std::move(device), flow);
    return result;
}

Result PulsePlatform::setDefaultEndpoint(const std::string &id, Role) {
    PulseLock lock(*mainloop_);
    return setDefault(id);
}

Result PulsePlatform::addListener(EndpointEvents *listener) {
    return registerListener(stateLock_, listeners_, listener);
}

// announce calls listeners from a copy of the list, so taking one off does not stop a call in
// progress; the wait passed here is for that running task.
Result PulsePlatform::removeListener(EndpointEvents *listener) {
    return unregisterListener(stateLock_, listeners_, listener,
                              [this] { notifications_->waitForRunningTask(); });
}

// The listeners are read when the notification runs, so one that left in
// the meantime is not called. The destructor lets every posted one run
// before the platform goes.
void PulsePlatform::announce(std::function<void(EndpointEvents &)> call) {
    if (closing_)
        return;
    notifications_->post([this, call = std::move(call)] {
        std::vector<EndpointEvents *> listeners;
        {
            // Held only for the copy, so a listener can register another one from inside its call
            // without blocking on this mutex.
            std::lock_guard lock(stateLock_);
            listeners = listeners_;
        }
        for (EndpointEvents *listener : listeners)
            call(*listener);
    });
}

}  // namespace audio
