#pragma once

#include <string>
#include <vector>

// The program's own options, read before anything touches a display, the
// sound server or the network. Qt's standard options pass on to Qt.
struct CommandLine {
    enum class Outcome { Run, Exit };
    Outcome outcome = Outcome::Run;
    int exitStatus = 0;
    std::string output;  // for standard output (help, version)
    std::string error;   // for standard error

    [[nodiscard]] static CommandLine parse(const std::vector<std::string> &arguments);
};
