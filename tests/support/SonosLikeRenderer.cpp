/*
 * Plays the part of a networked media player for tests: it answers UPnP control actions and really
 * fetches the stream it is told to play. Control calls enter through HandleAction(), which runs
 * Play by starting a thread in fetch(). That thread reads the HTTP body, finds the PCM with
 * parseWavHeader(), and hands its progress to startedPlaying(), played() and ended(). Actions,
 * fetch thread and test-side getters meet in the members under stateLock_, and state changes go
 * out as LastChange events. A fetch must be stopped and joined before the next one starts and
 * before the renderer goes away.
 */
#include "tests/support/SonosLikeRenderer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "upnp/base/XmlText.h"
#include "upnp/device/Action.h"
#include "upnp/device/DeviceHost.h"
#include "upnp/device/Service.h"
#include "upnp/http/HttpUrl.h"
#include "upnp/http/TimedSocket.h"

namespace testsupport {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr const char *kPlayerUuid = "RINCON_000E58A0B1C201400";
constexpr const char *kModel = "Sonos One";
// The three type strings both create the services in InstallServices() and look them up again when
// publishing, so one constant has to serve both places.
constexpr const char *kTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr const char *kRenderingType = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr const char *kConnectionsType = "urn:schemas-upnp-org:service:ConnectionManager:1";
// What a Sonos sends when it fetches a stream.
constexpr const char *kUserAgent = "Linux UPnP/1.0 Sonos/79.1-56030 (ZPS27)";
// A Sonos One's GetProtocolInfo Sink, its own schemes and the rarer types left out.
constexpr const char *kSinks =
    "http-get:*:audio/mpegurl:*,x-file-cifs:*:audio/mpegurl:*,http-get:*:audio/mp3:*,http-get:*:audio/mpeg:*,"
    "x-file-cifs:*:audio/mpeg:*,http-get:*:audio/mp4:*,http-get:*:audio/x-m4a:*,http-get:*:audio/aac:*,"
    "http-get:*:audio/wav:*,x-file-cifs:*:audio/wav:*,http-get:*:audio/x-wav:*,http-get:*:audio/x-ms-wma:*,"
    "http-get:*:audio/flac:*,http-get:*:audio/x-flac:*,http-get:*:application/ogg:*,"
    "http-get:*:audio/L16;rate=44100;channels=1:*,http-get:*:audio/L16;rate=44100;channels=2:*,"
    "http-get:*:audio/L16;rate=48000;channels=1:*,http-get:*:audio/L16;rate=48000;channels=2:*,"
    "x-rincon:*:*:*,x-rincon-mp3radio:*:*:*,x-rincon-playlist:*:*:*,x-rincon-queue:*:*:*,x-rincon-stream:*:*:*";
// Both limits are inclusive: 48000 Hz with 16 bits plays, and going over either one is enough for
// refusalOf() to turn the stream down.
constexpr unsigned kMaxRate = 48000;
constexpr unsigned kMaxBits = 16;
constexpr std::size_t kRecordCap = 64 * 1024 * 1024;
// How many bytes parseWavHeader() may be given without finding a data chunk before it gives up, so
// that a stream without one does not pile up in memory.
constexpr std::size_t kMaxWavHeader = 4096;

std::string scpd(const std::string &actions, const std::string &variables) {
    return R"(<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0">)"
           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>" +
           actions + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>";
}

// Arguments as "Name=RelatedStateVariable".
std::string action(const std::string &name, const std::vector<std::string> &in,
                   const std::vector<std::string> &out = {}) {
    // Input arguments are written before output ones, as a UPnP service description requires. An
    // argument without "=" uses its whole text for both names: find() gives npos, and npos + 1
    // wraps round to 0.
    std::string text = "<action><name>" + name + "</name><argumentList>";
    for (const auto &[arguments, direction] : {std::pair{&in, "in"}, std::pair{&out, "out"}}) {
        for (const std::string &argument : *arguments) {
            const auto equals = argument.find('=');
            text += "<argument><name>" + argument.substr(0, equals) + "</name><direction>" + direction +
                    "</direction><relatedStateVariable>" + argument.substr(equals + 1) +
                    "</relatedStateVariable></argument>";
        }
    }
    return text + "</argumentList></action>";
}

std::string variable(const std::string &name, const std::string &type, bool evented = false) {
    return std::string("<stateVariable sendEvents=\"") + (evented ? "yes" : "no") + "\"><name>" + name +
           "</name><dataType>" + type + "</dataType></stateVariable>";
}

// A failed lookup is not reported: the result is dropped and the caller gets whatever the string
// holds.
std::string argument(const upnp::Action &action, const char *name) {
    std::string value;
    (void)action.GetArgumentValue(name, value);
    return value;
}

// Error text for the codes used here and for the one a test picks for SetNextAVTransportURI. A
// code that is not listed still gets a text, "Action Failed".
std::string errorDescription(unsigned code) {
    switch (code) {
    case 401: return "Invalid Action";
    case 402: return "Invalid Args";
    case 701: return "Transition not available";
    case 714: return "Illegal MIME-type";
    default: return "Action Failed";
    }
}

// Reads size bytes (at most 4) as a little-endian number, starting from the highest byte: 80 BB 00
// 00 becomes 0xBB80, which is 48000. The cast to unsigned char keeps a byte such as 0x80 from
// being sign-extended. The caller makes sure that the bytes are there.
std::uint32_t little(const std::string &bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A RIFF/WAVE header at the start of bytes: the format and where the PCM
// begins. None while more bytes are needed; problem set when it is none.
std::optional<std::pair<WavStreamFormat, std::size_t>> parseWavHeader(const std::string &bytes,
                                                                      std::string &problem) {
    // The RIFF id, the size and the WAVE id take 12 bytes, so nothing can be judged before they
    // are in.
    if (bytes.size() < 12) return std::nullopt;
    if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        problem = "not a WAV stream";
        return std::nullopt;
    }
    std::optional<WavStreamFormat> format;
    std::size_t at = 12;
    // Walks the chunks, each with an 8-byte head of id and size. With a plain header, "fmt " is at
    // 12 with size 16, the next chunk is at 12 + 8 + 16 = 36, and if that is "data" the PCM begins
    // at 44.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = little(bytes, at + 4, 4);
        // The size of the data chunk is neither checked nor returned: its bytes are still on their
        // way, and the stream plays until it ends.
        if (id == "data") {
            if (!format) problem = "a WAV without a format";
            return format ? std::optional(std::pair(*format, at + 8)) : std::nullopt;
        }
        // The chunk is not complete yet. The caller comes back with more bytes and the walk starts
        // again from the top.
        if (at + 8 + size > bytes.size()) break;
        if (id == "fmt ") {
            // A format chunk under 16 bytes gets tag 0 and is refused below. This also keeps the
            // reads up to at + 23 inside the chunk, whose presence was checked above.
            const std::uint32_t tag = size >= 16 ? little(bytes, at + 8, 2) : 0;
            if (tag != 1 && tag != 0xFFFE) {
                problem = "a WAV that is not PCM";
                return std::nullopt;
            }
            // The fields are filled in the order rate, bits, channels, which is not their order in
            // the chunk.
            format = WavStreamFormat{little(bytes, at + 12, 4), little(bytes, at + 22, 2), little(bytes, at + 10, 2)};
        }
        // Chunks are padded to an even length and the padding is not part of size: a chunk of size
        // 5 moves the walk on by 14.
        at += 8 + size + (size & 1);
    }
    if (bytes.size() > kMaxWavHeader) problem = "no WAV data chunk";
    return std::nullopt;
}

}  // namespace

// The embedded renderer: every action on its connection threads; transport
// actions one at a time (transportLock_), each Play's fetch on a thread of
// its own that the next transport action ends.
class SonosLikeRenderer::MediaRenderer : public upnp::DeviceHost {
public:
    // The renderer is a device of its own with a UUID derived from the player's, the same text
    // with "_MR" added. The room only shows in the friendly name, as in "Living Room - Sonos One
    // Media Renderer".
    MediaRenderer(const std::string &room, unsigned nextUriError, std::chrono::milliseconds nextUriDelay)
        : DeviceHost("/xml/device_description.xml", std::string(kPlayerUuid) + "_MR",
                     "urn:schemas-upnp-org:device:MediaRenderer:1", room + " - " + kModel + " Media Renderer", false,
                     0, false),
          nextUriError_(nextUriError),
          nextUriDelay_(nextUriDelay) {
        data().manufacturer = "Sonos, Inc.";
        data().manufacturerURL = "http://www.sonos.com";
        data().modelName = kModel;
        data().modelNumber = "S18";
        data().modelDescription = "Sonos One Media Renderer";
    }
    // The fetch thread uses this object's members, and destroying a std::thread that is still
    // joinable terminates the process. After an earlier endFetch() there is nothing left to join
    // and this does nothing.
    ~MediaRenderer() override { endFetch(); }

    // The fetch ended; from the owner's thread once the device stopped serving.
    void endFetch() {
        const std::lock_guard transport(transportLock_);
        stopFetchLocked();
    }

    // setNext() reads the delay before it sleeps and the error afterwards. A change made while an
    // action is waiting therefore alters its answer but not its delay.
    void answerNextUriWith(unsigned error, std::chrono::milliseconds delay) {
        const std::lock_guard lock(stateLock_);
        nextUriError_ = error;
        nextUriDelay_ = delay;
    }

    [[nodiscard]] std::string state() const {
        const std::lock_guard lock(stateLock_);
        return state_;
    }
    [[nodiscard]] std::string status() const {
        const std::lock_guard lock(stateLock_);
        return status_;
    }
    [[nodiscard]] std::string uri() const {
        const std::lock_guard lock(stateLock_);
        return uri_;
    }
    [[nodiscard]] std::vector<std::string> actions() const {
        const std::lock_guard lock(stateLock_);
        return actions_;
    }
    // Copies the summaries without the PCM, which may be large. The position in the result is the
    // index recorded() takes.
    [[nodiscard]] std::vector<Fetch> fetches() const {
        const std::lock_guard lock(stateLock_);
        std::vector<Fetch> summaries;
        for (const Recording &recording : recordings_) summaries.push_back(recording.fetch);
        return summaries;
    }
    // An index out of range gives an empty vector, just like a fetch that has recorded nothing
    // yet.
    [[nodiscard]] std::vector<std::uint8_t> recorded(std::size_t fetch) const {
        const std::lock_guard lock(stateLock_);
        return fetch < recordings_.size() ? recordings_[fetch].pcm : std::vector<std::uint8_t>{};
    }

protected:
    // Builds the service descriptions, adds the services, then gives their variables first values.
    // The order matters: the values are set through FindServiceByType(), which can only find
    // services already added. The first failure is returned at once.
    [[nodiscard]] upnp::Result InstallServices() override {
        const std::string instance = "InstanceID=A_ARG_TYPE_InstanceID";
        const std::string transport = scpd(
            action("SetAVTransportURI",
                   {instance, "CurrentURI=AVTransportURI", "CurrentURIMetaData=AVTransportURIMetaData"}) +
                action("SetNextAVTransportURI",
                       {instance, "NextURI=NextAVTransportURI", "NextURIMetaData=NextAVTransportURIMetaData"}) +
                action("GetTransportInfo", {instance},
                       {"CurrentTransportState=TransportState", "CurrentTransportStatus=TransportStatus",
                        "CurrentSpeed=TransportPlaySpeed"}) +
                action("Play", {instance, "Speed=TransportPlaySpeed"}) + action("Stop", {instance}),
            variable("LastChange", "string", true) + variable("A_ARG_TYPE_InstanceID", "ui4") +
                variable("TransportState", "string") + variable("TransportStatus", "string") +
                variable("TransportPlaySpeed", "string") + variable("AVTransportURI", "string") +
                variable("AVTransportURIMetaData", "string") + variable("NextAVTransportURI", "string") +
                variable("NextAVTransportURIMetaData", "string"));
        const std::string rendering =
            scpd(action("GetVolume", {instance, "Channel=A_ARG_TYPE_Channel"}, {"CurrentVolume=Volume"}) +
                     action("SetVolume", {instance, "Channel=A_ARG_TYPE_Channel", "DesiredVolume=Volume"}) +
                     action("GetMute", {instance, "Channel=A_ARG_TYPE_Channel"}, {"CurrentMute=Mute"}) +
                     action("SetMute", {instance, "Channel=A_ARG_TYPE_Channel", "DesiredMute=Mute"}),
                 variable("LastChange", "string", true) + variable("A_ARG_TYPE_InstanceID", "ui4") +
                     variable("A_ARG_TYPE_Channel", "string") + variable("Volume", "ui2") +
                     variable("Mute", "boolean"));
        const std::string connections =
            scpd(action("GetProtocolInfo", {}, {"Source=SourceProtocolInfo", "Sink=SinkProtocolInfo"}) +
                     action("GetCurrentConnectionIDs", {}, {"ConnectionIDs=CurrentConnectionIDs"}),
                 variable("SourceProtocolInfo", "string", true) + variable("SinkProtocolInfo", "string", true) +
                     variable("CurrentConnectionIDs", "string", true));
        for (const auto &[type, name, description] :
             {std::tuple{kTransportType, "AVTransport", transport},
              std::tuple{kRenderingType, "RenderingControl", rendering},
              std::tuple{kConnectionsType, "ConnectionManager", connections}}) {
            auto service =
                std::make_shared<upnp::Service>(*this, type, std::string("urn:upnp-org:serviceId:") + name, name);
            if (const upnp::Result result = service->SetSCPDXML(description); !upnp::succeeded(result)) return result;
            if (const upnp::Result result = AddService(service); !upnp::succeeded(result)) return result;
        }
        const auto connectionManager = FindServiceByType(kConnectionsType);
        // GetProtocolInfo and GetCurrentConnectionIDs are answered straight from the state
        // variables, so these values are what a control point gets to see.
        for (const auto &[name, value] : {std::pair{"SinkProtocolInfo", kSinks}, std::pair{"CurrentConnectionIDs", "0"}})
            if (const upnp::Result result = connectionManager->SetStateVariable(name, value); !upnp::succeeded(result))
                return result;
        // Both publish methods expect stateLock_ to be held. Calling them here gives LastChange a
        // full state before any action has run.
        const std::lock_guard lock(stateLock_);
        publishTransportLocked();
        publishRenderingLocked();
        return upnp::kSuccess;
    }

    // Everything above the transportLock_ line is answered without that lock, so queries, volume
    // and SetNextAVTransportURI get through while another action waits for a fetch thread to end.
    // SetAVTransportURI, Play and Stop then run one at a time. An unknown name fails.
    [[nodiscard]] upnp::Result HandleAction(upnp::Action &action, const upnp::HttpRequestContext &) override {
        const std::string &name = action.GetActionName();
        if (name == "GetProtocolInfo" || name == "GetCurrentConnectionIDs")
            return action.SetArgumentsOutFromStateVariable();
        if (name == "SetVolume" || name == "GetVolume" || name == "SetMute" || name == "GetMute")
            return rendering(action);
        if (name == "GetTransportInfo") {
            const std::lock_guard lock(stateLock_);
            for (const auto &[out, value] : {std::pair{"CurrentTransportState", state_},
                                             std::pair{"CurrentTransportStatus", status_},
                                             std::pair{"CurrentSpeed", std::string("1")}})
                if (const upnp::Result result = action.SetArgumentValue(out, value); !upnp::succeeded(result))
                    return result;
            return upnp::kSuccess;
        }
        if (name == "SetNextAVTransportURI") return setNext(action);
        const std::lock_guard transport(transportLock_);
        if (name == "SetAVTransportURI") {
            // A new URI stops what plays and drops the next one.
            stopFetchLocked();
            // Locked only now, because stopFetchLocked() takes stateLock_ itself and the fetch
            // thread needs it to finish. Holding it across that call would deadlock.
            const std::lock_guard lock(stateLock_);
            uri_ = argument(action, "CurrentURI");
            nextUri_.clear();
            actions_.push_back(name + " " + uri_);
            state_ = "STOPPED";
            status_ = "OK";
            publishTransportLocked();
            return upnp::kSuccess;
        }
        if (name == "Play") {
            {
                const std::lock_guard lock(stateLock_);
                // Logged before the checks, so a Play refused for want of a URI and one that
                // changes nothing are in actions() too.
                actions_.push_back(name);
                if (uri_.empty()) {
                    action.SetError(701, errorDescription(701));
                    return upnp::kFailure;
                }
                // A Play during playback succeeds without a new fetch, so fetches() does not grow.
                // After a stream has ended the state is STOPPED, and Play fetches the same URI
                // again from its start.
                if (state_ == "PLAYING" || state_ == "TRANSITIONING") return upnp::kSuccess;
            }
            stopFetchLocked();  // one that ended by itself is joined
            startFetchLocked();
            return upnp::kSuccess;
        }
        if (name == "Stop") {
            // Succeeds with no fetch running as well, and then still sets the status back from
            // ERROR_OCCURRED to OK.
            stopFetchLocked();
            const std::lock_guard lock(stateLock_);
            actions_.push_back(name);
            state_ = "STOPPED";
            status_ = "OK";
            publishTransportLocked();
            return upnp::kSuccess;
        }
        return upnp::kFailure;
    }

private:
    // Entries are only ever appended, so the index a fetch is given stays right, whereas a
    // reference could dangle once the vector grows.
    struct Recording {
        Fetch fetch;
        std::vector<std::uint8_t> pcm;
    };

    upnp::Result setNext(upnp::Action &action) {
        std::chrono::milliseconds delay;
        {
            const std::lock_guard lock(stateLock_);
            // Logged before the delay, so a test can see that the action arrived while its answer
            // is still pending.
            actions_.push_back("SetNextAVTransportURI " + argument(action, "NextURI"));
            delay = nextUriDelay_;
        }
        // Sleeps with no lock held, so the fetch thread, the getters and the other actions carry
        // on during the delay.
        std::this_thread::sleep_for(delay);
        const std::lock_guard lock(stateLock_);
        if (nextUriError_ != 0) {
            action.SetError(nextUriError_, errorDescription(nextUriError_));
            return upnp::kFailure;
        }
        // The next URI is only stored and announced. Fetches start from Play alone, with uri_.
        nextUri_ = argument(action, "NextURI");
        publishTransportLocked();
        return upnp::kSuccess;
    }

    upnp::Result rendering(upnp::Action &action) {
        const std::string &name = action.GetActionName();
        const std::lock_guard lock(stateLock_);
        // Volume and mute exist for the Master channel only; another channel is answered with 402.
        if (argument(action, "Channel") != "Master") {
            action.SetError(402, errorDescription(402));
            return upnp::kFailure;
        }
        if (name == "GetVolume") return action.SetArgumentValue("CurrentVolume", std::to_string(volume_));
        if (name == "GetMute") return action.SetArgumentValue("CurrentMute", mute_ ? "1" : "0");
        if (name == "SetVolume") {
            const std::string desired = argument(action, "DesiredVolume");
            // Text that is no number leaves this at 0, since from_chars does not touch the value
            // when it fails. "35" sets 35, and "150" is cut to 100.
            unsigned volume = 0;
            (void)std::from_chars(desired.data(), desired.data() + desired.size(), volume);
            volume_ = std::min(100u, volume);
        }
        else mute_ = argument(action, "DesiredMute") == "1" || argument(action, "DesiredMute") == "true";
        publishRenderingLocked();
        return upnp::kSuccess;
    }

    // Sonos tells its whole transport state in every LastChange.
    void publishTransportLocked() {
        // The caller holds stateLock_, so the event shows one consistent state, and events leave
        // in the order of the changes.
        const auto service = FindServiceByType(kTransportType);
        if (!service) return;  // no longer serving
        // Values go through xmlEscaped() because a URI may contain "&", which would break the
        // attribute it stands in.
        std::string event = R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"><InstanceID val="0">)";
        for (const auto &[name, value] : {std::pair{"TransportState", state_}, std::pair{"TransportStatus", status_},
                                          std::pair{"CurrentPlayMode", std::string("NORMAL")},
                                          std::pair{"AVTransportURI", uri_}, std::pair{"CurrentTrackURI", uri_},
                                          std::pair{"NextAVTransportURI", nextUri_}})
            event += std::string("<") + name + " val=\"" + upnp::xmlEscaped(value) + "\"/>";
        (void)service->SetStateVariable("LastChange", event + "</InstanceID></Event>");
    }

    // The caller holds stateLock_. No escaping is needed here, as the values are a number and a 0
    // or 1.
    void publishRenderingLocked() {
        const auto service = FindServiceByType(kRenderingType);
        if (!service) return;
        (void)service->SetStateVariable(
            "LastChange", R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/RCS/"><InstanceID val="0">)"
                          R"(<Volume channel="Master" val=")" +
                              std::to_string(volume_) + R"("/><Mute channel="Master" val=")" + (mute_ ? "1" : "0") +
                              R"("/></InstanceID></Event>)");
    }

    // The caller holds transportLock_ and has called stopFetchLocked() first: assigning to a
    // std::thread that is still joinable terminates the process.
    void startFetchLocked() {
        std::size_t index = 0;
        std::string uri;
        {
            const std::lock_guard lock(stateLock_);
            uri = uri_;
            index = recordings_.size();
            // The entry exists before the thread does, so the index is valid from its first step.
            // TRANSITIONING is likewise published before the thread can report PLAYING or STOPPED.
            recordings_.push_back({Fetch{uri, std::nullopt, {}, 0}, {}});
            state_ = "TRANSITIONING";
            status_ = "OK";
            publishTransportLocked();
        }
        // The URI and index are captured by value because these locals are gone when the function
        // returns.
        fetcher_ = std::thread([this, uri, index] { fetch(uri, index); });
    }

    // Ends the running fetch, if there is one, and joins its thread; the caller holds
    // transportLock_ but not stateLock_. A thread that finished by itself stays joinable until it
    // is collected here.
    void stopFetchLocked() {
        std::shared_ptr<upnp::TimedSocket> socket;
        {
            const std::lock_guard lock(stateLock_);
            // Setting the flag and copying socket_ under one lock leaves no gap. Either the fetch
            // has already stored its socket, which is then interrupted, or it finds the flag set
            // when it comes to store it and returns.
            stopping_ = true;
            socket = socket_;
        }
        // The copied pointer keeps the socket alive even if the fetch drops its own at this
        // moment. The lock is released by now, since the thread needs it on its way out and the
        // join would otherwise never return.
        if (socket) socket->interrupt();
        if (fetcher_.joinable()) fetcher_.join();
        const std::lock_guard lock(stateLock_);
        // Cleared only after the join, so the ending fetch still sees the flag and the next one
        // starts without it.
        stopping_ = false;
    }

    // On the fetch thread.
    void fetch(const std::string &uri, std::size_t index) {
        // The host must be an IPv4 address in digits; no name is looked up, so "localhost" is
        // refused.
        const std::optional<upnp::HttpUrl> url = upnp::HttpUrl::parse(uri);
        boost::system::error_code error;
        const asio::ip::address_v4 address = url ? asio::ip::make_address_v4(url->host, error) : asio::ip::address_v4();
        if (!url || error) return ended(index, "not an http URL with an IPv4 address");
        asio::ip::tcp::socket connection(io_);
        connection.connect({address, url->port}, error);
        if (error) return ended(index, "no connection: " + error.message());
        auto socket = std::make_shared<upnp::TimedSocket>(std::move(connection));
        socket->setReadTimeout(10s);
        socket->setWriteTimeout(5s);
        {
            const std::lock_guard lock(stateLock_);
            // Leaves without ended(): no socket has been stored, and the action that is stopping
            // the fetch sets the state.
            if (stopping_) return;
            socket_ = socket;
        }
        http::request<http::empty_body> request{http::verb::get, url->path, 11};
        request.set(http::field::host, url->host + ":" + std::to_string(url->port));
        request.set(http::field::user_agent, kUserAgent);
        request.set(http::field::connection, "close");
        http::write(*socket, request, error);
        boost::beast::flat_buffer buffer;
        // With buffer_body the parser writes into memory lent to it piece by piece, so a long
        // stream is never held as one body. The limit is lifted because Beast otherwise fails a
        // response body above 8 MB.
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // Skipped when the request could not be sent, so both failures end up in the same refusal
        // below.
        if (!error) http::read_header(*socket, buffer, parser, error);
        if (error) return ended(index, "no answer: " + error.message());
        if (parser.get().result() != http::status::ok)
            return ended(index, "HTTP " + std::to_string(parser.get().result_int()));
        std::string head;  // bytes before the PCM
        std::optional<WavStreamFormat> format;
        std::array<char, 64 * 1024> chunk{};
        while (!parser.is_done()) {
            // The buffer has to be offered anew for each read, because the parser moves data and
            // size along as it fills it.
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            http::read(*socket, buffer, parser, error);
            // This error only says that the buffer is full, which is the normal case in the middle
            // of a stream.
            if (error == http::error::need_buffer) error = {};
            // After the read, size is the room left: with 61536 of 65536 left over, 4000 bytes
            // came.
            const std::size_t got = chunk.size() - parser.get().body().size;
            if (format) {
                played(index, chunk.data(), got);
            } else {
                // The header is parsed from everything received so far, again on each round until
                // it is complete.
                head.append(chunk.data(), got);
                std::string problem;
                const auto header = parseWavHeader(head, problem);
                if (!problem.empty()) return ended(index, problem);
                if (header) {
                    format = header->first;
                    if (const std::string refusal = refusalOf(*format); !refusal.empty()) {
                        // Format, refusal and state change under one lock, so a reader never sees
                        // one without the others. The format is kept so that a test can tell what
                        // was offered. endedLocked() is used because ended() would lock again.
                        const std::lock_guard lock(stateLock_);
                        recordings_[index].fetch.format = format;
                        return endedLocked(index, refusal);
                    }
                    startedPlaying(index, *format);
                    // What follows the header in head is already PCM: of 65536 bytes with a
                    // 44-byte header, 65492 go to played().
                    played(index, head.data() + header->second, head.size() - header->second);
                }
            }
            // Tested after the bytes are used, so what arrived before a failure is still recorded.
            if (error) break;
        }
        // A read that fails or is interrupted ends here as well, with an empty refusal. If no
        // header was complete by then, the format stays empty.
        ended(index, {});
    }

    static std::string refusalOf(const WavStreamFormat &format) {
        if (format.rate > kMaxRate || format.bits > kMaxBits)
            return std::to_string(format.rate) + " Hz " + std::to_string(format.bits) +
                   "-bit WAV: more than 48 kHz or 16 bits";
        return {};
    }

    void startedPlaying(std::size_t index, const WavStreamFormat &format) {
        const std::lock_guard lock(stateLock_);
        recordings_[index].fetch.format = format;
        // The format is kept even when the fetch is being stopped, but PLAYING is not announced
        // then, as the stopping action is about to set the state.
        if (stopping_) return;
        state_ = "PLAYING";
        publishTransportLocked();
    }

    void played(std::size_t index, const char *bytes, std::size_t count) {
        const std::lock_guard lock(stateLock_);
        Recording &recording = recordings_[index];
        // Counts all PCM, also what is no longer kept once the recording is full.
        recording.fetch.pcmBytes += count;
        // The inner min keeps the subtraction from going below zero. With 67100000 of 67108864
        // bytes stored and 65536 arriving, 8864 are kept, and after that none.
        const std::size_t kept = std::min(count, kRecordCap - std::min(kRecordCap, recording.pcm.size()));
        recording.pcm.insert(recording.pcm.end(), bytes, bytes + kept);
    }

    // Empty refusal: the stream ended or was ended.
    void ended(std::size_t index, const std::string &refusal) {
        const std::lock_guard lock(stateLock_);
        endedLocked(index, refusal);
    }

    void endedLocked(std::size_t index, const std::string &refusal) {
        recordings_[index].fetch.refusal = refusal;
        // Dropped before the stopping_ check so that it happens on either path, and a later stop
        // finds no finished socket to interrupt.
        socket_.reset();
        if (stopping_) return;  // the action that ends it tells the state
        state_ = "STOPPED";
        // Only a refusal shows as an error. A stream that merely ended leaves STOPPED with OK.
        status_ = refusal.empty() ? "OK" : "ERROR_OCCURRED";
        publishTransportLocked();
    }

    // The fetches' sockets only need it to exist: it outlives every one,
    // however late a copy of one held to interrupt it goes.
    asio::io_context io_;
    std::mutex transportLock_;  // one transport action at a time; taken before stateLock_
    std::thread fetcher_;       // under transportLock_
    mutable std::mutex stateLock_;  // guards the members below; held while an event is handed to its service
    std::string state_ = "STOPPED";
    std::string status_ = "OK";
    std::string uri_;
    std::string nextUri_;
    unsigned nextUriError_;
    std::chrono::milliseconds nextUriDelay_;
    unsigned volume_ = 20;
    bool mute_ = false;
    std::vector<std::string> actions_;
    std::vector<Recording> recordings_;
    std::shared_ptr<upnp::TimedSocket> socket_;  // the running fetch's, to interrupt it
    bool stopping_ = false;                      // a transport action is ending the fetch
};

SonosLikeRenderer::SonosLikeRenderer(Options options)
    : renderer_(std::make_shared<MediaRenderer>(options.room, options.nextUriError, options.nextUriDelay)) {
    // The player itself is no renderer: its services (alarms, zones, ...)
    // matter to no one here.
    auto player = std::make_shared<upnp::DeviceHost>("/xml/device_description.xml", kPlayerUuid,
                                                     "urn:schemas-upnp-org:device:ZonePlayer:1",
                                                     std::string(kModel) + " - " + kPlayerUuid, false, options.port,
                                                     true);
    player->data().manufacturer = "Sonos, Inc.";
    player->data().manufacturerURL = "http://www.sonos.com";
    player->data().modelName = kModel;
    player->data().modelNumber = "S18";
    // The renderer is attached to the player before the player joins the host, and the host starts
    // last. The first failure skips the remaining steps and leaves started_ false, which is how
    // the caller learns of it.
    started_ = upnp::succeeded(player->AddEmbeddedDevice(renderer_)) && upnp::succeeded(host_.AddDevice(player)) &&
               upnp::succeeded(host_.Start());
}

SonosLikeRenderer::~SonosLikeRenderer() {
    // Serving stops first, so that no late Play starts a new fetch after endFetch() has joined the
    // last one.
    host_.Stop();
    renderer_->endFetch();
}

std::string SonosLikeRenderer::uuid() const { return renderer_->GetUUID(); }

std::string SonosLikeRenderer::friendlyName() const { return renderer_->data().friendlyName; }

void SonosLikeRenderer::answerNextUriWith(unsigned error, std::chrono::milliseconds delay) {
    renderer_->answerNextUriWith(error, delay);
}

// Each getter locks for itself, so the state and the status read one after the other may lie on
// two sides of a change.
std::string SonosLikeRenderer::transportState() const { return renderer_->state(); }

std::string SonosLikeRenderer::transportStatus() const { return renderer_->status(); }

std::string SonosLikeRenderer::currentUri() const { return renderer_->uri(); }

std::vector<std::string> SonosLikeRenderer::actions() const { return renderer_->actions(); }

std::vector<SonosLikeRenderer::Fetch> SonosLikeRenderer::fetches() const { return renderer_->fetches(); }

std::vector<std::uint8_t> SonosLikeRenderer::recorded(std::size_t fetch) const { return renderer_->recorded(fetch); }

}  // namespace testsupport
