/*
 * Runs a virtual card in the process: a directory of endpoint records, default roles and
 * listeners, and a clock that moves the audio. In each period tick takes one packet from player_,
 * which the card socket feeds, and hands it to the streams still alive. The directory changes
 * under stateLock_, while listeners and sessions are told through notifications_ without that
 * lock, so a listener may query the platform. The destructor's order matters, as the threads use
 * the other members.
 */
#include "audio/emulated/EmulatedPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>

#include "audio/emulated/EmulatedEndpoint.h"
#include "audio/emulated/EmulatedStream.h"
#include "audio/backend/ListenerRegistration.h"

namespace audio {

namespace {

// Has to agree with CardPlayer::kPeriodsPerSecond: 100 periods of 10,000 microseconds make one
// second. With another value WAVs would play too fast or too slow.
constexpr std::chrono::microseconds kPeriod{10'000};

}  // namespace

std::string EmulatedPlatform::defaultSocketPath(std::string &error) {
    // A variable that is set but empty counts as unset, here and below.
    if (const char *path = std::getenv("VELTRANE_CARD_SOCKET"); path && *path)
        return path;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/veltrane-card.sock";
    // No session runtime directory (a plain login, cron, su): a private one of
    // the user's in the temporary directory, as Qt makes it. Anyone may have
    // made that name first, so it is used only when it is the user's own
    // directory that nobody else can enter.
    const char *temporary = std::getenv("TMPDIR");
    const std::string directory = std::string(temporary && *temporary ? temporary : "/tmp") +
                                  "/runtime-veltrane-" + std::to_string(::getuid());
    // An existing directory is the normal case after the first run; whether it may be used is
    // decided below.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + directory + ": " + std::strerror(errno);
        return {};
    }
    struct stat status {};
    // lstat does not follow a symbolic link, so a link fails the directory test wherever it
    // points. The mask refuses any group or other permission: 0750 leaves 0050, 0700 leaves
    // nothing.
    if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid() || (status.st_mode & 0077) != 0) {
        error = directory + " is not a private directory of this user; set XDG_RUNTIME_DIR or VELTRANE_CARD_SOCKET";
        return {};
    }
    return directory + "/veltrane-card.sock";
}

Result EmulatedPlatform::open(const std::string &socketPath,
                              std::shared_ptr<EmulatedPlatform> &platform, std::string &error) {
    std::shared_ptr<EmulatedPlatform> opened(new EmulatedPlatform(socketPath));
    const Result result = CardSocket::open(socketPath, opened->player_, opened->socket_, error);
    if (failed(result))
        return result;
    // The clock starts only once the socket is open, so a failed open never ticks. It gets a raw
    // pointer because a shared one would make the platform own itself through clock_ and never be
    // destroyed.
    opened->clock_ = std::make_unique<PeriodClock>(kPeriod, [raw = opened.get()] { raw->tick(); });
    platform = std::move(opened);
    return kOk;
}

EmulatedPlatform::EmulatedPlatform(std::string socketPath)
    : socketPath_(std::move(socketPath)), packet_(CardPlayer::kPacketBytes) {
    // No lock is needed here: open creates the clock and the socket after construction, and nobody
    // else has the object yet.
    const auto add = [this](const char *id, const char *name, DataFlow flow, bool carriesCard) {
        endpoints_.push_back(std::make_shared<EmulatedEndpointRecord>(id, name, flow, carriesCard));
    };
    // The order counts, because removeEndpoint picks the first active endpoint of a flow as the
    // new default: when the built-in speakers go, the card's speakers take over.
    add(kBuiltInSpeakersId, "Speakers (Built-in Audio)", DataFlow::Render, false);
    add(kCardSpeakersId, "Speakers (Veltrane)", DataFlow::Render, false);
    add(kMicrophoneId, "Microphone (Built-in Audio)", DataFlow::Capture, false);
    add(kCardLineId, "Line (Veltrane)", DataFlow::Capture, true);
    defaults_[static_cast<int>(DataFlow::Render)].fill(kBuiltInSpeakersId);
    defaults_[static_cast<int>(DataFlow::Capture)].fill(kMicrophoneId);
}

EmulatedPlatform::~EmulatedPlatform() {
    // The clock goes first, as tick uses the player and the streams, then the socket, which queues
    // on the player. The flush lets pending notifications, which hold a plain this, run while the
    // listeners are still registered; only then are those released.
    clock_.reset();
    socket_.reset();
    notifications_.flush();
    releaseListeners(listeners_);
}

void EmulatedPlatform::addEndpoint(const std::string &id, const std::string &name, DataFlow flow) {
    {
        std::lock_guard lock(stateLock_);
        endpoints_.push_back(
            std::make_shared<EmulatedEndpointRecord>(id, name, flow, false));
    }
    announce([id](EndpointEvents &listener) { return listener.OnDeviceAdded(id); });
}

void EmulatedPlatform::removeEndpoint(const std::string &id, bool announceNewDefault) {
    Record removed;
    std::vector<std::pair<Role, std::string>> movedDefaults;
    {
        std::lock_guard lock(stateLock_);
        removed = findLocked(id);
        if (!removed)
            return;
        // The record stays in endpoints_, so disconnectSessions below still finds it by id.
        // Setting the state before the search keeps the endpoint from being chosen as its own
        // successor.
        removed->state = kDeviceStateNotPresent;
        auto &defaults = defaults_[static_cast<int>(removed->flow)];
        for (int role = 0; role < kRoleCount; ++role) {
            if (defaults[role] != id)
                continue;
            const auto next = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const Record &r) {
                return r->flow == removed->flow && r->state == kDeviceStateActive;
            });
            // With no active endpoint left in the flow the default becomes an empty string, which
            // findDefaultEndpoint reports as kNotFound.
            defaults[role] = next == endpoints_.end() ? std::string() : (*next)->id;
            movedDefaults.emplace_back(static_cast<Role>(role), defaults[role]);
        }
    }
    announce([id](EndpointEvents &listener) {
        return listener.OnDeviceStateChanged(id, kDeviceStateNotPresent);
    });
    disconnectSessions(id, DisconnectReason::DeviceRemoval);
    if (!announceNewDefault)
        return;
    // The defaults have moved in any case; announceNewDefault decides only whether listeners hear
    // of it.
    for (const auto &[role, newId] : movedDefaults) {
        announce([flow = removed->flow, role = role, newId = newId](EndpointEvents &listener) {
            return listener.OnDefaultDeviceChanged(flow, role, newId);
        });
    }
}

void EmulatedPlatform::disconnectSessions(const std::string &id, DisconnectReason reason) {
    Record record;
    {
        std::lock_guard lock(stateLock_);
        record = findLocked(id);
    }
    // An unknown id has to stop here, because streamsOn takes a null record to mean all streams.
    if (!record)
        return;
    // streamsOn takes stateLock_ itself, and the mutex is not recursive, so the lock above has to
    // be released by now.
    for (const std::shared_ptr<EmulatedStream> &stream : streamsOn(record)) {
        // The task holds the stream weakly: one that is destroyed before its turn is skipped, not
        // kept alive by the queue.
        notifications_.post([weak = std::weak_ptr(stream), reason] {
            if (const auto alive = weak.lock())
                alive->notifySessions(reason);
        });
    }
}

// The caller holds stateLock_. The returned pointer shares ownership, so the record can be used
// after the lock is released.
EmulatedPlatform::Record EmulatedPlatform::findLocked(const std::string &id) const {
    const auto found = std::find_if(endpoints_.begin(), endpoints_.end(),
                                    [&](const Record &record) { return record->id == id; });
    return found == endpoints_.end() ? nullptr : *found;
}

Result EmulatedPlatform::listEndpoints(DataFlow flow, std::uint32_t stateMask,
                                      std::vector<std::shared_ptr<Endpoint>> &found) {
    std::vector<Record> matching;
    {
        std::lock_guard lock(stateLock_);
        for (const Record &record : endpoints_) {
            if (record->flow == flow && (record->state & stateMask) != 0)
                matching.push_back(record);
        }
    }
    // Matches are added to found, which is not cleared first.
    for (Record &record : matching)
        found.push_back(std::make_shared<EmulatedEndpoint>(weak_from_this(), std::move(record)));
    return kOk;
}

Result EmulatedPlatform::findDefaultEndpoint(DataFlow flow, Role role,
                                             std::shared_ptr<Endpoint> &endpoint) {
    Record record;
    {
        std::lock_guard lock(stateLock_);
        const std::string &id = defaults_[static_cast<int>(flow)][static_cast<int>(role)];
        if (!id.empty())
            record = findLocked(id);
    }
    if (!record)
        return kNotFound;
    endpoint = std::make_shared<EmulatedEndpoint>(weak_from_this(), std::move(record));
    return kOk;
}

Result EmulatedPlatform::setDefaultEndpoint(const std::string &id, Role role) {
    DataFlow flow;
    {
        std::lock_guard lock(stateLock_);
        const Record record = findLocked(id);
        if (!record || record->state != kDeviceStateActive)
            return kNotFound;
        flow = record->flow;
        defaults_[static_cast<int>(flow)][static_cast<int>(role)] = id;
    }
    // Announced even if the endpoint already had this role.
    announce([flow, role, id](EndpointEvents &listener) {
        return listener.OnDefaultDeviceChanged(flow, role, id);
    });
    return kOk;
}

Result EmulatedPlatform::addListener(EndpointEvents *listener) {
    return registerListener(stateLock_, listeners_, listener);
}

Result EmulatedPlatform::removeListener(EndpointEvents *listener) {
    // announce calls listeners from a copied list, so a running notification may still use one
    // just taken out of listeners_. The callback is there to wait for it.
    return unregisterListener(stateLock_, listeners_, listener,
                              [this] { notifications_.waitForRunningTask(); });
}

void EmulatedPlatform::addStream(const std::shared_ptr<EmulatedStream> &stream) {
    std::lock_guard lock(stateLock_);
    // Streams do not sign off when they are destroyed, so dead entries are swept out here;
    // otherwise the list would grow with each stream opened.
    std::erase_if(streams_, [](const std::weak_ptr<EmulatedStream> &s) { return s.expired(); });
    streams_.push_back(stream);
}

std::vector<std::shared_ptr<EmulatedStream>> EmulatedPlatform::streamsOn(const Record &record) {
    std::lock_guard lock(stateLock_);
    std::vector<std::shared_ptr<EmulatedStream>> matching;
    for (const auto &weak : streams_) {
        // The strong pointers collected here keep the streams alive while the caller uses them
        // without the lock.
        if (auto stream = weak.lock(); stream && (!record || stream->record() == record))
            matching.push_back(std::move(stream));
    }
    return matching;
}

// The listeners are read when the notification runs, so one that left in
// the meantime is not called.
void EmulatedPlatform::announce(std::function<void(EndpointEvents &)> call) {
    notifications_.post([this, call = std::move(call)] {
        std::vector<EndpointEvents *> listeners;
        {
            std::lock_guard lock(stateLock_);
            listeners = listeners_;
        }
        for (EndpointEvents *listener : listeners)
            call(*listener);
    });
}

void EmulatedPlatform::tick() {
    // The player advances even when no stream is open, so a WAV sent then is used up unheard.
    // packet_ is sized once by the constructor and refilled in each period.
    player_.nextPeriod(packet_);
    for (const std::shared_ptr<EmulatedStream> &stream : streamsOn(nullptr))
        stream->deliver(packet_);
}

}  // namespace audio
