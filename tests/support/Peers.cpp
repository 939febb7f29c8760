/*
 * Starts third-party UPnP programs as child processes for the tests, and builds silent WAV data
 * for them to serve or play. Each class writes the settings its program needs into its own
 * temporary directory, starts the program on the test interface and keeps its output there for
 * log(). Gmediarender and RygelRenderer start in their constructors, whereas Minidlna waits for
 * start() so that media can be put in place first. Stopping differs as well, because Rygel runs
 * beneath a session wrapper and has to be signalled directly.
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

std::string testInterface() {
    const char *interface = std::getenv("VELTRANE_TEST_INTERFACE");
    return interface ? interface : "vtest0";
}

// The temporary stream closes the file at the end of the statement, so a program started next
// reads complete settings.
void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Waits (bounded) until the process has ended by itself.
bool endsWithin(testsupport::ChildProcess &process, std::chrono::milliseconds limit) {
    // Uses the steady clock, so a change of the system time cannot stretch or cut the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (process.running()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Lowest byte first, as RIFF files need: the value 16 with size 4 gives the bytes 10 00 00 00 in
// hex.
void appendLittleEndian(std::string &bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

Gmediarender::Gmediarender(const std::string &uuid, const std::string &friendlyName, unsigned port) {
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"gmediarender", "-I", testInterface(), "-p", std::to_string(port), "-f", friendlyName,
                                 "-u", uuid, "--logfile", files_.file("gmediarender.log"), "--gstout-audiopipe",
                                 "audioconvert ! wavenc ! filesink location=" + files_.file("out.wav") + " sync=true"},
        files_.file("output.txt"));
}

void Gmediarender::stop() {
    if (process_) process_->stop();
}

void Gmediarender::kill() {
    if (process_) process_->stop(SIGKILL);
}

std::string Gmediarender::log() const {
    // The two sources are joined one after the other, not merged by time: first what the process
    // printed, then its own log file.
    return testsupport::readFile(files_.file("output.txt")) + testsupport::readFile(files_.file("gmediarender.log"));
}

RygelRenderer::RygelRenderer(const std::string &friendlyName, unsigned port) {
    // Rygel reads its settings only from $HOME/.config/rygel.conf.
    std::filesystem::create_directories(home_.file(".config"));
    const std::string config = home_.file(".config/rygel.conf");
    std::string text = "[general]\nipv6=false\nenable-transcoding=false\ninterface=" + testInterface() +
                       "\nport=" + std::to_string(port) +
                       "\nmedia-engine=librygel-media-engine-gst.so\n\n[Playbin]\nenabled=true\ntitle=" +
                       friendlyName + "\naudio-sink=fakesink sync=true\n";
    // Switches off the other plugins by name, leaving the Playbin renderer enabled above.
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

RygelRenderer::~RygelRenderer() { stop(); }

void RygelRenderer::stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop(). It also
    // keeps a PID left in the file from being signalled after the session has ended, when the
    // system may have given it to another process.
    if (!process_ || !process_->running()) return;
    const std::string pidText = testsupport::readFile(home_.file("rygel.pid"));
    const pid_t rygel = pidText.empty() ? -1 : static_cast<pid_t>(std::atoi(pidText.c_str()));
    // Only a positive PID may be signalled: kill() with 0 would hit the test's own process group,
    // and with -1 every process it may signal. An empty file or text that is no number therefore
    // goes straight to stopping the session.
    if (rygel > 0) {
        ::kill(rygel, SIGTERM);
        // Waits for the wrapper, which exits once rygel has. If that takes over 5 s, rygel is
        // killed and the session stopped below.
        if (endsWithin(*process_, 5s)) return;
        ::kill(rygel, SIGKILL);
    }
    process_->stop();
}

std::string RygelRenderer::log() const { return testsupport::readFile(home_.file("output.txt")); }

Minidlna::Minidlna(const std::string &uuid, const std::string &friendlyName, unsigned port)
    : uuid_(uuid), friendlyName_(friendlyName), port_(port) {
    // Created in the constructor so that the caller can fill the media directory before start().
    std::filesystem::create_directories(mediaDirectory());
    std::filesystem::create_directories(files_.file("db"));
}

bool Minidlna::start() {
    const std::string config = files_.file("minidlna.conf");
    writeText(config, "media_dir=A," + mediaDirectory() + "\ndb_dir=" + files_.file("db") +
                          "\nlog_dir=" + files_.file("db") + "\nnetwork_interface=" + testInterface() +
                          "\nport=" + std::to_string(port_) + "\nfriendly_name=" + friendlyName_ +
                          "\nuuid=" + uuid_ + "\ninotify=no\n");
    // -d keeps minidlnad in the foreground; as a daemon it would detach and the child process
    // watched here would end at once.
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
    // Bytes in one frame: two for each channel's 16-bit sample, so 4 for stereo.
    const std::uint32_t blockAlign = channels * 2;
    // Rounds down to whole frames before multiplying, so the data never ends inside a frame. One
    // second at 44100 Hz stereo is 44100 frames, or 176400 bytes.
    const auto dataBytes = static_cast<std::uint32_t>(rate * length.count() / 1000) * blockAlign;
    std::string wav = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    appendLittleEndian(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    appendLittleEndian(wav, 16, 4);
    appendLittleEndian(wav, 1, 2);  // PCM
    appendLittleEndian(wav, channels, 2);
    appendLittleEndian(wav, rate, 4);
    // Bytes per second, 176400 for 44100 Hz stereo.
    appendLittleEndian(wav, rate * blockAlign, 4);
    appendLittleEndian(wav, blockAlign, 2);
    appendLittleEndian(wav, 16, 2);
    wav += "data";
    appendLittleEndian(wav, dataBytes, 4);
    // Zero bytes are silence because 16-bit PCM samples are signed, with 0 as the middle.
    wav.append(dataBytes, '\0');
    return wav;
}

}  // namespace upnp::testing
