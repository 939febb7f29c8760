#include "audio/pulse/PulseContext.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

#include "audio/pulse/PulseOperation.h"

namespace audio {

namespace {

bool terminal(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// What a request's callback hands to the caller waiting for it; the
// callback wakes the wait.
template <typename Value>
struct Reply {
    explicit Reply(PulseMainloop &mainloop) : mainloop(mainloop) {}
    // The value must be stored before this call, since the waiter treats done as permission to
    // read it.
    void finish() {
        done = true;
        mainloop.signal();
    }
    PulseMainloop &mainloop;
    bool done = false;
    Value value{};
};

void successReply(pa_context *, int success, void *userdata) {
    auto *reply = static_cast<Reply<bool> *>(userdata);
    reply->value = success != 0;
    reply->finish();
}

template <typename Info>
PulseDevice deviceOf(const Info &info) {
    // The server may leave these strings null, and a std::string cannot be built from a null
    // pointer.
    return PulseDevice{info.index, info.name ? info.name : "",
                       info.description ? info.description : "", info.sample_spec};
}

// One sink or source of a listing; the end of the list finishes the reply.
template <typename Info>
void deviceListReply(pa_context *, const Info *info, int eol, void *userdata) {
    auto *list = static_cast<Reply<std::vector<PulseDevice>> *>(userdata);
    // A nonzero eol comes with no entry to read, so it is tested before info is used.
    if (eol)
        list->finish();
    else if (info)
        list->value.push_back(deviceOf(*info));
}

}  // namespace

PulseContext::PulseContext(PulseMainloop &mainloop, const char *clientName) : mainloop_(mainloop) {
    PulseLock lock(mainloop_);
    context_ = pa_context_new(mainloop_.api(), clientName);
    if (context_)
        pa_context_set_state_callback(context_, &PulseContext::stateChanged, this);
}

PulseContext::~PulseContext() {
    PulseLock lock(mainloop_);
    if (!context_)
        return;
    // Both callbacks are detached first: disconnecting moves the context to a terminated state,
    // which would otherwise call stateChanged and report a deliberate shutdown as a lost
    // connection.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
}

void PulseContext::stateChanged(pa_context *context, void *userdata) {
    auto *self = static_cast<PulseContext *>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY)
        self->wasReady_ = true;
    // A first attempt that fails is not a loss; connect reports that one itself. lost_ runs here
    // on the mainloop thread, so it must not wait for a reply, as no callback could run meanwhile
    // to deliver it.
    if (terminal(state) && self->wasReady_ && self->lost_)
        self->lost_();
    self->mainloop_.signal();
}

bool PulseContext::connect(std::string &error) {
    if (!context_) {
        error = "cannot create a sound server connection";
        return false;
    }
    // A negative result is an immediate failure; otherwise the attempt has merely begun and its
    // outcome arrives through stateChanged.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = lastError();
        return false;
    }
    // Waiting for the terminal states as well makes a refused connection return promptly instead
    // of using up the whole timeout. A settled wait can therefore still mean failure, which the
    // ready() check below sorts out.
    const bool settled = mainloop_.waitUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || terminal(state);
        },
        kRequestTimeout);
    if (!settled) {
        error = "the sound server did not answer";
        return false;
    }
    if (!ready()) {
        error = lastError();
        return false;
    }
    return true;
}

bool PulseContext::ready() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseContext::lastError() const {
    return context_ ? pa_strerror(pa_context_errno(context_)) : "no connection";
}

// done refers into the caller's Reply and is read again at each wake-up. The wait also ends when
// the connection drops, so its own result is not enough and done is tested once more: only a reply
// that really arrived counts as success.
bool PulseContext::await(pa_operation *operation, const bool &done) {
    PulseOperation owned(operation);
    if (!owned.started())
        return false;
    // Cancelled by owned when the wait gives up, so the reply finds no stale data.
    return mainloop_.waitUntil([&] { return done || !ready(); }, kRequestTimeout) && done;
}

std::optional<PulseDefaults> PulseContext::defaults() {
    Reply<PulseDefaults> reply(mainloop_);
    const auto got = [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *r = static_cast<Reply<PulseDefaults> *>(userdata);
        if (info) {
            r->value.sink = info->default_sink_name ? info->default_sink_name : "";
            r->value.source = info->default_source_name ? info->default_source_name : "";
        }
        r->finish();
    };
    // ready() comes first because it also rules out a null context_ before libpulse is given it.
    if (!ready() || !await(pa_context_get_server_info(context_, got, &reply), reply.done))
        return std::nullopt;
    return reply.value;
}

std::optional<std::string> PulseContext::serverName() {
    Reply<std::string> reply(mainloop_);
    const auto got = [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *r = static_cast<Reply<std::string> *>(userdata);
        if (info && info->server_name)
            r->value = info->server_name;
        r->finish();
    };
    if (!ready() || !await(pa_context_get_server_info(context_, got, &reply), reply.done))
        return std::nullopt;
    return reply.value;
}

std::optional<std::vector<PulseDevice>> PulseContext::devices(DataFlow flow) {
    Reply<std::vector<PulseDevice>> list(mainloop_);
    if (!ready())
        return std::nullopt;
    pa_operation *operation =
        flow == DataFlow::Render
            ? pa_context_get_sink_info_list(context_, deviceListReply<pa_sink_info>, &list)
            : pa_context_get_source_info_list(context_, deviceListReply<pa_source_info>, &list);
    if (!await(operation, list.done))
        return std::nullopt;
    // The move is explicit because a member of a local object would otherwise be copied into the
    // optional.
    return std::move(list.value);
}

std::optional<std::vector<PulseModule>> PulseContext::modules() {
    Reply<std::vector<PulseModule>> list(mainloop_);
    if (!ready())
        return std::nullopt;
    const auto got = [](pa_context *, const pa_module_info *info, int eol, void *userdata) {
        auto *r = static_cast<Reply<std::vector<PulseModule>> *>(userdata);
        if (eol)
            r->finish();
        else if (info)
            r->value.push_back({info->index, info->name ? info->name : "", info->argument ? info->argument : ""});
    };
    if (!await(pa_context_get_module_info_list(context_, got, &list), list.done))
        return std::nullopt;
    return std::move(list.value);
}

// True needs two things: the reply came in time, and the server reported success in it.
bool PulseContext::subscribe(std::uint32_t mask) {
    Reply<bool> reply(mainloop_);
    return ready() &&
           await(pa_context_subscribe(context_, static_cast<pa_subscription_mask_t>(mask),
                                      successReply, &reply),
                 reply.done) &&
           reply.value;
}

std::optional<std::uint32_t> PulseContext::loadModule(const char *name, const char *arguments,
                                                      std::string &error) {
    Reply<std::uint32_t> reply(mainloop_);
    reply.value = PA_INVALID_INDEX;
    const auto loaded = [](pa_context *, std::uint32_t index, void *userdata) {
        auto *r = static_cast<Reply<std::uint32_t> *>(userdata);
        r->value = index;
        r->finish();
    };
    if (!ready() || !await(pa_context_load_module(context_, name, arguments, loaded, &reply),
                           reply.done)) {
        // If the connection is still up, the wait ran out; if not, the context's own error
        // explains why it ended.
        error = ready() ? "the sound server did not answer" : lastError();
        return std::nullopt;
    }
    // libpulse reports a module that failed to load by passing this index, so an answered request
    // can still be a failure.
    if (reply.value == PA_INVALID_INDEX) {
        error = lastError();
        return std::nullopt;
    }
    return reply.value;
}

bool PulseContext::unloadModule(std::uint32_t index) {
    Reply<bool> reply(mainloop_);
    return ready() &&
           await(pa_context_unload_module(context_, index, successReply, &reply), reply.done) &&
           reply.value;
}

bool PulseContext::setDefault(DataFlow flow, const std::string &name) {
    Reply<bool> reply(mainloop_);
    if (!ready())
        return false;
    pa_operation *operation =
        flow == DataFlow::Render
            ? pa_context_set_default_sink(context_, name.c_str(), successReply, &reply)
            : pa_context_set_default_source(context_, name.c_str(), successReply, &reply);
    return await(operation, reply.done) && reply.value;
}

bool PulseContext::setSinkVolumeFull(const std::string &name, std::uint8_t channels) {
    Reply<bool> reply(mainloop_);
    pa_cvolume volume;
    if (!ready() || pa_cvolume_set(&volume, channels, PA_VOLUME_NORM) == nullptr)
        return false;
    return await(pa_context_set_sink_volume_by_name(context_, name.c_str(), &volume, successReply, &reply),
                 reply.done) &&
           reply.value;
}

}  // namespace audio
