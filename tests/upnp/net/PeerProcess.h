#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace upnp::testing {

// A third-party peer run by a test: started as a child process with its
// output in a file, stopped by its PID (SIGTERM, then SIGKILL if it lingers).
class PeerProcess {
public:
    // argv[0] is looked up in PATH; output goes to outputPath.
    PeerProcess(std::vector<std::string> argv, std::string outputPath);
    ~PeerProcess();  // stops

    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    // SIGTERM and a wait of up to `grace`; true when it exited within it.
    bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    [[nodiscard]] std::string output() const;

private:
    pid_t pid_ = -1;
    std::string outputPath_;
};

}  // namespace upnp::testing
