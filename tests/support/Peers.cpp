/*
 * Runs real UPnP renderers and a media server as child processes and makes silent WAV data to feed
 * them. Each constructor, or start() for Minidlna, first writes the settings the program reads
 * into a temporary directory, then launches it with its output going to a file there. The log, WAV
 * and recording accessors read or name files in that same directory, so what they return depends
 * on how far the child has got. The directory member is declared before the process members, so on
 * destruction the children are stopped while the directory object still exists. A successful start
 * means the child was launched, not that it already answers on the network.
 */
#include "tests/support/Peers.h"

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace upnp::testing {
namespace {

using namespace std::chrono_literals;

// Only an unset variable gives the fallback name; one set to an empty string is returned as it is.
std::string testInterface() {
    const char *interface = std::getenv("VELTRANE_TEST_INTERFACE");
    return interface ? interface : "vtest0";
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and a
// child started next reads all of it. Existing content is replaced. The stream creates no
// directories, so callers make them first.
void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Waits (bounded) until the process has ended by itself.
bool endsWithin(testsupport::ChildProcess &process, std::chrono::milliseconds limit) {
    // A steady clock keeps the limit right when the wall clock is changed. The process is checked
    // before the deadline, so one that has already ended gives true even with a zero limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (process.running()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Takes the lowest byte first, whatever the byte order of the host: 44100 (0xAC44) with size 4
// becomes 44 AC 00 00, and 16 with size 2 becomes 10 00. Bytes of the value beyond size are
// dropped.
void appendLittleEndian(std::string &bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

Gmediarender::Gmediarender(const std::string &uuid, const std::string &friendlyName, unsigned port,
                           bool everyPlay) {
    // No shell is involved, so the whole audio pipeline is a single argument and neither it nor
    // the friendly name needs quoting. With sync=true the file sink writes at playback pace rather
    // than as fast as data arrives, so a track takes its real time to play.
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"gmediarender", "-I", testInterface(), "-p", std::to_string(port), "-f", friendlyName,
                                 "-u", uuid, "--logfile", files_.file("gmediarender.log"), "--gstout-audiopipe",
                                 "audioconvert ! wavenc ! filesink location=" + files_.file("out.wav") +
                                     (everyPlay ? " append=true" : "") + " sync=true"},
        files_.file("output.txt"));
}

void Gmediarender::stop() {
    if (process_) process_->stop();
}

// Going through ChildProcess::stop instead of a bare ::kill also reaps the child, so it is gone
// when this returns.
void Gmediarender::kill() {
    if (process_) process_->stop(SIGKILL);
}

// A stopped process does not act on SIGTERM until it is continued, so stop() on a frozen renderer
// without thaw() uses up the grace time and ends in SIGKILL.
void Gmediarender::freeze() {
    if (process_) process_->signal(SIGSTOP);
}

void Gmediarender::thaw() {
    if (process_) process_->signal(SIGCONT);
}

std::string Gmediarender::log() const {
    return testsupport::readFile(files_.file("output.txt")) + testsupport::readFile(files_.file("gmediarender.log"));
}

RygelRenderer::RygelRenderer(const std::string &friendlyName, unsigned port, bool recording) : port_(port) {
    // Rygel reads its settings only from $HOME/.config/rygel.conf.
    std::filesystem::create_directories(home_.file(".config"));
    const std::string config = home_.file(".config/rygel.conf");
    // Both audio sinks share the closing sync=true, so a track takes its real length even when
    // fakesink throws the sound away.
    std::string text = "[general]\nipv6=false\nenable-transcoding=false\ninterface=" + testInterface() +
                       "\nport=" + std::to_string(port) +
                       "\nmedia-engine=librygel-media-engine-gst.so\n\n[Playbin]\nenabled=true\ntitle=" +
                       friendlyName + "\naudio-sink=" +
                       (recording ? "audioconvert ! wavenc ! filesink append=true location=" + outputWav()
                                  : std::string("fakesink")) +
                       " sync=true\n";
    // Each of these gets a section that disables it, which leaves Playbin as the one enabled here.
    for (const char *plugin :
         {"MediaExport", "Tracker", "Tracker3", "LMS", "MPRIS", "External", "GstLaunch", "Ruih", "Test"})
        text += std::string("\n[") + plugin + "]\nenabled=false\n";
    writeText(config, text);
    // The shell leaves its PID (rygel's, after exec) for a clean stop of
    // rygel itself; dbus-run-session does not pass signals on.
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"env", "HOME=" + home_.file(""), "dbus-run-session", "--", "sh", "-c",
                                 "echo $$ > \"$0\"; exec rygel -c \"$1\"", home_.file("rygel.pid"), config},
        home_.file("output.txt"));
}

// Destroying process_ alone would signal just dbus-run-session, which does not pass the signal on
// to rygel, so the full stop is needed here.
RygelRenderer::~RygelRenderer() { stop(); }

void RygelRenderer::stop() {
    // Once the session has ended, the PID in the file may belong to some other process, so nothing
    // may be signalled from then on. This also makes a second stop, such as the destructor's, do
    // nothing.
    if (!process_ || !process_->running()) return;
    const std::string pidText = testsupport::readFile(home_.file("rygel.pid"));
    const pid_t rygel = pidText.empty() ? -1 : static_cast<pid_t>(std::atoi(pidText.c_str()));
    // ::kill treats 0 and negative numbers as process groups, and -1 as every process it may
    // signal. An empty PID file gives -1 and text that is no number gives 0, so both skip to
    // stopping the session itself.
    if (rygel > 0) {
        ::kill(rygel, SIGTERM);
        // What is watched is dbus-run-session, which ends once the command it runs has ended.
        if (endsWithin(*process_, 5s)) return;
        ::kill(rygel, SIGKILL);
    }
    process_->stop();
}

std::string RygelRenderer::log() const { return testsupport::readFile(home_.file("output.txt")); }

std::string RygelRenderer::descriptionUrl(const std::string &address) const {
    // Rygel keeps the description it made, with its UDN, in its HOME.
    const std::string description = testsupport::readFile(home_.file(".config/Rygel/Playbin.xml"));
    static const std::string kStart = "<UDN>uuid:";
    const std::size_t from = description.find(kStart);
    // When the start tag is missing, npos is carried over into end, so the one check below covers
    // both a missing start and a missing closing tag, as well as a file not yet written.
    const std::size_t end = from == std::string::npos ? from : description.find("</UDN>", from);
    if (end == std::string::npos)
        return {};
    // For "<UDN>uuid:abc</UDN>" found at 0, the prefix is 10 characters and end is 13, so 3
    // characters are taken and the path is "/abc.xml".
    return "http://" + address + ":" + std::to_string(port_) + "/" +
           description.substr(from + kStart.size(), end - from - kStart.size()) + ".xml";
}

namespace {

// kodi is a shell script; its binary is stopped by PID, so it is run itself.
std::string kodiBinary() {
    std::error_code error;
    // With the error_code argument, a directory that cannot be opened gives an empty loop instead
    // of an exception, and the bare name below is then looked up in PATH. An architecture
    // directory such as /usr/lib/x86_64-linux-gnu is one entry tried here.
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib", error)) {
        const std::filesystem::path binary = entry.path() / "kodi" / "kodi.bin";
        if (std::filesystem::exists(binary, error))
            return binary.string();
    }
    return "kodi.bin";
}

// Records each stream Kodi opens on the sink by itself, in the sink's own
// format, a file per stream. A recording of the sink's monitor would keep
// the sink from taking the next stream's format; a stream's own recording
// ends with it. Bounded by the timeout it runs under and by its count.
constexpr const char *kKodiRecorder = R"sh(dir=$1
trap 'kill $(jobs -p) 2>/dev/null; wait; exit 0' TERM INT
last=-1
n=0
while [ "$n" -lt 50 ]; do
  stream=$(pactl list short sink-inputs 2>/dev/null | awk -v last="$last" '$1 > last { print $1; exit }')
  if [ -z "$stream" ]; then sleep 0.01; continue; fi
  n=$((n + 1)); last=$stream
  pactl list short sinks | awk '$2 == "kodi" { print $4, $5, $6 }' > "$dir/part-$n.format"
  parec --monitor-stream="$stream" -d kodi.monitor --fix-format --fix-rate --fix-channels --raw \
    --latency-msec=20 > "$dir/part-$n.raw" &
  echo "part $n: stream $stream, $(cat "$dir/part-$n.format")"
done
wait
)sh";

}  // namespace

// Starts four processes in order of need: sound server, X server, recorder, Kodi. The uuid and
// friendly name go into the XML files unescaped, so they must not contain markup characters such
// as & or <.
Kodi::Kodi(const std::string &uuid, const std::string &friendlyName, unsigned port) {
    for (const char *dir : {"home/.kodi/userdata", "home/.config/pulse", "run/pulse", "parts"})
        std::filesystem::create_directories(files_.file(dir));
    // The XDG runtime directory has to be accessible by its owner alone (mode 0700).
    std::filesystem::permissions(files_.file("run"), std::filesystem::perms::owner_all);
    // The sink takes each stream's rate and format instead of resampling it.
    writeText(files_.file("home/.config/pulse/daemon.conf"), "avoid-resampling = yes\n");
    // The renderer alone, its audio closed as soon as nothing plays (so a
    // new format reopens it), no low noise to keep a device awake, no sounds
    // of its menus, no visualisation.
    writeText(files_.file("home/.kodi/userdata/guisettings.xml"),
              "<settings version=\"2\">\n"
              "<setting id=\"services.devicename\">" + friendlyName + "</setting>\n"
              "<setting id=\"services.upnp\">true</setting>\n"
              "<setting id=\"services.upnpserver\">false</setting>\n"
              "<setting id=\"services.upnprenderer\">true</setting>\n"
              "<setting id=\"services.upnpcontroller\">false</setting>\n"
              "<setting id=\"audiooutput.audiodevice\">PULSE:kodi</setting>\n"
              "<setting id=\"audiooutput.streamsilence\">0</setting>\n"
              "<setting id=\"audiooutput.streamnoise\">false</setting>\n"
              "<setting id=\"audiooutput.guisoundmode\">0</setting>\n"
              "<setting id=\"musicplayer.visualisation\"></setting>\n"
              "</settings>\n");
    // Software GL on a loaded machine: drawing only what changed, and no
    // visualisation above, leaves its audio thread the time it needs.
    writeText(files_.file("home/.kodi/userdata/advancedsettings.xml"),
              "<advancedsettings version=\"1.0\">\n<gui>\n<algorithmdirtyregions>3</algorithmdirtyregions>\n"
              "</gui>\n</advancedsettings>\n");
    writeText(files_.file("home/.kodi/userdata/upnpserver.xml"),
              "<upnpserver>\n<UUIDRenderer>" + uuid + "</UUIDRenderer>\n<PortRenderer>" + std::to_string(port) +
                  "</PortRenderer>\n</upnpserver>\n");
    writeText(files_.file("recorder.sh"), kKodiRecorder);

    const std::string server = "PULSE_SERVER=unix:" + files_.file("run/pulse/native");
    // Its own sound server, whatever the test's is.
    const std::vector<std::string> home{"env",
                                        "-u",
                                        "PULSE_SERVER",
                                        "-u",
                                        "PULSE_COOKIE",
                                        "HOME=" + files_.file("home"),
                                        "XDG_CONFIG_HOME=" + files_.file("home/.config"),
                                        "XDG_RUNTIME_DIR=" + files_.file("run"),
                                        "PULSE_RUNTIME_PATH=" + files_.file("run/pulse")};
    // Puts the common environment in front of a command. env accepts NAME=value words up to the
    // first other word, so a tail may begin with more settings, as those with server do. The sound
    // server's own command leaves server out.
    const auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> argv = home;
        argv.insert(argv.end(), tail.begin(), tail.end());
        return argv;
    };
    // With -n no default script is loaded, so the two modules named here are all it starts with.
    // The sink name "kodi" must match the audio device in guisettings.xml and the names used in
    // the recorder script.
    pulse_ = std::make_unique<testsupport::ChildProcess>(
        with({"pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
              "--load=module-native-protocol-unix auth-anonymous=1", "--load=module-null-sink sink_name=kodi"}),
        files_.file("pulseaudio.out"));
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {  // five seconds
        served = testsupport::runCommand(with({server, "pactl", "info"}), 2s).exitStatus == 0;
        if (!served) std::this_thread::sleep_for(100ms);
    }
    // The X server picks a free display and names it on its standard output.
    display_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        files_.file("xvfb.out"));
    std::string display;
    for (int attempt = 0; attempt < 100 && display.empty(); ++attempt) {  // ten seconds
        const std::string text = testsupport::readFile(files_.file("xvfb.out"));
        // Only lines that already end in a newline count, so a number caught half written is not
        // taken for the display. The file also receives stderr, hence the test for digits alone.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display = line;
            at = end + 1;
        }
        if (display.empty()) std::this_thread::sleep_for(100ms);
    }
    // On this path started_ stays false and the recorder and Kodi are never created. The sound
    // server and X server may be running, and stop() ends them because it tests each pointer by
    // itself.
    if (!served || display.empty()) return;
    // The recorder starts before Kodi so that it is already watching when the first stream opens.
    recorder_ = std::make_unique<testsupport::ChildProcess>(
        with({server, "timeout", "600", "sh", files_.file("recorder.sh"), files_.file("parts")}),
        files_.file("recorder.out"));
    kodi_ = std::make_unique<testsupport::ChildProcess>(
        with({server, "DISPLAY=:" + display, "LIBGL_ALWAYS_SOFTWARE=1", kodiBinary(), "--standalone"}),
        files_.file("kodi.out"));
    started_ = recorder_->started() && kodi_->started();
}

Kodi::~Kodi() { stop(); }

void Kodi::stop() {
    // Kodi saves its settings on the way out: some seconds.
    if (kodi_) kodi_->stop(SIGTERM, 10s);
    // The recorder, display and sound server outlive Kodi, which uses them until it exits. The
    // recorder goes before the sound server it records from.
    if (recorder_) recorder_->stop(SIGTERM, 3s);
    if (display_) display_->stop();
    if (pulse_) pulse_->stop(SIGTERM, 3s);
}

std::string Kodi::log() const {
    std::string kodiLog = testsupport::readFile(files_.file("home/.kodi/temp/kodi.log"));
    constexpr std::size_t kTail = 6000;
    // Keeps the end of a long log: of 10000 characters, those from 4000 on, after "...".
    if (kodiLog.size() > kTail) kodiLog = "..." + kodiLog.substr(kodiLog.size() - kTail);
    return testsupport::readFile(files_.file("recorder.out")) + testsupport::readFile(files_.file("pulseaudio.out")) +
           kodiLog;
}

std::vector<Kodi::Part> Kodi::parts() const {
    std::vector<Part> parts;
    // The recorder numbers its parts from 1 without gaps, so the first missing format file ends
    // the list. It creates that file before the raw one, so a part just begun may have empty data,
    // and one still playing holds what was written so far.
    for (int n = 1;; ++n) {
        const std::string base = files_.file("parts/part-" + std::to_string(n));
        if (!std::filesystem::exists(base + ".format")) break;
        Part part;
        part.format = testsupport::readFile(base + ".format");
        while (!part.format.empty() && part.format.back() == '\n') part.format.pop_back();
        const std::string data = testsupport::readFile(base + ".raw");
        part.data.assign(data.begin(), data.end());
        parts.push_back(std::move(part));
    }
    return parts;
}

Minidlna::Minidlna(const std::string &uuid, const std::string &friendlyName, unsigned port)
    : uuid_(uuid), friendlyName_(friendlyName), port_(port) {
    // Made here rather than in start(), so the caller can put media files in before the server
    // scans them.
    std::filesystem::create_directories(mediaDirectory());
    std::filesystem::create_directories(files_.file("db"));
}

bool Minidlna::start() {
    const std::string config = files_.file("minidlna.conf");
    // With inotify=no the server does not watch the directory for changes, which is why the media
    // must be in place beforehand.
    writeText(config, "media_dir=A," + mediaDirectory() + "\ndb_dir=" + files_.file("db") +
                          "\nlog_dir=" + files_.file("db") + "\nnetwork_interface=" + testInterface() +
                          "\nport=" + std::to_string(port_) + "\nfriendly_name=" + friendlyName_ +
                          "\nuuid=" + uuid_ + "\ninotify=no\n");
    // The -d option keeps minidlnad in the foreground, so the child's PID is that of the server
    // itself and stop() reaches it.
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"minidlnad", "-f", config, "-P", files_.file("minidlna.pid"), "-d"},
        files_.file("output.txt"));
    return process_->started();
}

void Minidlna::stop() {
    if (process_) process_->stop();
}

std::string Minidlna::log() const { return testsupport::readFile(files_.file("output.txt")); }

std::string silentWav(std::chrono::milliseconds length, unsigned rate, unsigned channels) {
    const std::uint32_t blockAlign = channels * 2;
    // Multiplying before dividing keeps lengths below a second, and cutting to whole frames before
    // applying blockAlign keeps the data aligned. 500 ms at 44100 Hz in stereo is 22050 frames of
    // 4 bytes, 88200 bytes.
    const auto dataBytes = static_cast<std::uint32_t>(rate * length.count() / 1000) * blockAlign;
    std::string wav = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk's header make 36. With 88200 data bytes it is 88236.
    appendLittleEndian(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    appendLittleEndian(wav, 16, 4);
    appendLittleEndian(wav, 1, 2);  // PCM
    appendLittleEndian(wav, channels, 2);
    appendLittleEndian(wav, rate, 4);
    appendLittleEndian(wav, rate * blockAlign, 4);
    appendLittleEndian(wav, blockAlign, 2);
    appendLittleEndian(wav, 16, 2);
    wav += "data";
    appendLittleEndian(wav, dataBytes, 4);
    // Samples of 16-bit PCM are signed, so zero bytes are silence.
    wav.append(dataBytes, '\0');
    return wav;
}

}  // namespace upnp::testing
