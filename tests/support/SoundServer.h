#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// A real sound server for the pulse backend's tests and bench, in a private
// temporary directory, on Unix sockets only: PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse on a session bus of its own. Its processes
// are children of this one, stopped by their ids. The calling process gets
// PULSE_SERVER pointing at it. Run inside a network namespace.
class SoundServer {
public:
    enum class Kind { PulseAudio, PipeWire };
    // Only the PulseAudio branch of start() reads these; they have no effect on PipeWire.
    struct Options {
        bool anonymous = true;          // clients need no cookie
        bool moduleLoading = true;      // clients may load modules
    };

    SoundServer(Kind kind, Options options) : kind_(kind), options_(options) {
        char pattern[] = "/tmp/veltrane-sound.XXXXXX";
        if (const char *made = ::mkdtemp(pattern))
            dir_ = made;
        for (const char *sub : {"/run", "/home/.config/pulse", "/home/.config/pipewire/pipewire.conf.d",
                                "/state", "/data"})
            std::filesystem::create_directories(dir_ + sub);
        ::chmod((dir_ + "/run").c_str(), 0700);
        // The servers' stock configuration: what a user has out of the box.
        ::setenv("PULSE_SERVER", ("unix:" + socketPath()).c_str(), 1);
        ::setenv("PULSE_COOKIE", (dir_ + "/no-cookie").c_str(), 1);
        start();
    }
    ~SoundServer() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    [[nodiscard]] static const char *name(Kind kind) {
        return kind == Kind::PulseAudio ? "PulseAudio" : "PipeWire";
    }
    // The same path serves both kinds, since environment() points the runtime directories at run
    // and run/pulse.
    [[nodiscard]] std::string socketPath() const {
        return dir_ + "/run/pulse/native";
    }
    [[nodiscard]] const std::string &dir() const { return dir_; }
    // True once a client is served, bounded by five seconds.
    [[nodiscard]] bool ready() const { return ready_; }

    // Runs a client program (pactl, paplay) against the server with the
    // process's own environment; its standard output, empty on failure.
    // Ended after timeout.
    [[nodiscard]] static std::string run(std::vector<std::string> argv, bool *ok = nullptr,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        int out[2];
        if (ok)
            *ok = false;
        if (::pipe(out) != 0)
            return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe. The parent closes its own write end after
        // the spawn, or read() would never report the end of the output.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const pid_t pid = spawn(argv, environ, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string text;
        if (pid > 0) {
            // One deadline for the whole run, not for each read: with ten seconds allowed, output
            // that arrives after four leaves six for the rest.
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd readable{out[0], POLLIN, 0};
                // Out of time, or poll() timed out or failed: the child is killed so that the
                // waitpid below cannot block for long. Text read until then is still returned,
                // with ok left false.
                if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                    ::kill(pid, SIGKILL);
                    break;
                }
                char buffer[4096];
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            // A child ended by a signal has no exit status, so WIFEXITED has to hold before the
            // status is compared.
            if (ok)
                *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        ::close(out[0]);
        return text;
    }
    // pactl with the arguments; its output without the final line end.
    static std::string pactl(std::vector<std::string> arguments, bool *ok = nullptr) {
        arguments.insert(arguments.begin(), "pactl");
        std::string text = run(std::move(arguments), ok);
        // Removes all newlines at the end, so "a\n\n" comes back as "a" too.
        while (!text.empty() && (text.back() == '\n'))
            text.pop_back();
        return text;
    }

    // The user's own device, a null sink named like a real one.
    [[nodiscard]] static bool addSpeakers() {
        bool loaded = false;
        (void)pactl({"load-module", "module-null-sink", "sink_name=speakers",
                     "sink_properties=device.description=Speakers"},
                    &loaded);
        return loaded;
    }

    // Ends the server's processes (SIGTERM, SIGKILL after two seconds).
    void stop() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it)
            end(*it);
        pids_.clear();
        ready_ = false;
    }
    // A fresh server in the same place, as after a restart. PipeWire:
    // WirePlumber may come sessionManagerDelay after pipewire-pulse, as it
    // may after a restart; until it runs no default can be set.
    void start(std::chrono::milliseconds sessionManagerDelay = {}) {
        const std::vector<std::string> env = environment();
        if (kind_ == Kind::PulseAudio) {
            std::string protocol = "module-native-protocol-unix";
            protocol += options_.anonymous ? " auth-anonymous=1" : " auth-anonymous=0";
            std::vector<std::string> argv{"pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no",
                                          "--exit-idle-time=-1", "--load=" + protocol};
            if (!options_.moduleLoading)
                argv.push_back("--disallow-module-loading");
            launch(argv, env);
        } else {
            const std::string bus = "unix:path=" + dir_ + "/bus";
            launch({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, env);
            waitFor([&] { return std::filesystem::exists(dir_ + "/bus"); });
            std::vector<std::string> withBus = env;
            withBus.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
            launch({"pipewire"}, withBus);
            waitFor([&] { return std::filesystem::exists(dir_ + "/run/pipewire-0"); });
            if (sessionManagerDelay.count() > 0) {
                launch({"pipewire-pulse"}, withBus);
                // The process to stop is the shell while it waits (it ends its
                // sleep), WirePlumber once it runs.
                launch({"sh", "-c",
                        "trap 'kill $! 2>/dev/null; exit 0' TERM; sleep " +
                            std::to_string(sessionManagerDelay.count() / 1000.0) + " & wait $!; exec wireplumber"},
                       withBus, "wireplumber");
            } else {
                launch({"wireplumber"}, withBus);
                launch({"pipewire-pulse"}, withBus);
            }
        }
        ready_ = waitFor([] {
            bool ok = false;
            (void)pactl({"info"}, &ok);
            return ok;
        });
    }

private:
    template <typename Done>
    static bool waitFor(Done done) {
        // The sleeps of 50 ms add up to the five seconds; the time done() itself takes comes on
        // top.
        for (int attempt = 0; attempt < 100; ++attempt) {  // five seconds
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static pid_t spawn(const std::vector<std::string> &argv, char *const *env,
                       const posix_spawn_file_actions_t *actions) {
        // The pointers refer to the strings in argv, which outlive the call. The array has to end
        // with a null pointer.
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        // The program is looked up in this process's PATH, not in the one in env. Failure is
        // reported by the return value, not by errno.
        if (::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env) != 0)
            return -1;
        return pid;
    }

    // The complete environment of the daemons: other variables of the user's session are not
    // passed on.
    std::vector<std::string> environment() const {
        const char *path = std::getenv("PATH");
        return {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                "HOME=" + dir_ + "/home",
                "XDG_RUNTIME_DIR=" + dir_ + "/run",
                "PULSE_RUNTIME_PATH=" + dir_ + "/run/pulse",
                "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
                "XDG_STATE_HOME=" + dir_ + "/state",
                "XDG_DATA_HOME=" + dir_ + "/data",
                "PULSE_STATE_PATH=" + dir_ + "/state/pulse"};
    }

    void launch(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const std::string &logName = {}) {
        std::vector<char *> envp;
        for (const std::string &entry : env)
            envp.push_back(const_cast<char *>(entry.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = dir_ + "/" + (logName.empty() ? argv[0] : logName) + ".log";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const pid_t pid = spawn(argv, envp.data(), &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0)
            pids_.push_back(pid);
    }

    static void end(pid_t pid) {
        ::kill(pid, SIGTERM);
        for (int attempt = 0; attempt < 100; ++attempt) {  // two seconds
            int status = 0;
            // WNOHANG returns 0 while the process still runs and its id once it has ended and been
            // reaped.
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait may block; it also keeps the process
        // from staying a zombie.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    const Kind kind_;
    const Options options_;
    std::string dir_;
    // In launch order, which stop() walks backwards.
    std::vector<pid_t> pids_;
    bool ready_ = false;
};
