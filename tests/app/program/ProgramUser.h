#pragma once

#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace programtest {

// A user of the program: a home, a settings and a runtime directory of
// their own, a working directory, and a link to the program inside them all
// with its data directory (the placeholder) beside it, so that its instance
// key and the log it keeps beside itself belong to this user alone.
class ProgramUser {
public:
    ProgramUser();

    [[nodiscard]] bool ready() const { return ready_; }
    // The program run as this user, headless, with the extra environment
    // ("NAME=value") given.
    [[nodiscard]] std::vector<std::string> command(const std::vector<std::string> &environment) const;
    [[nodiscard]] std::string cardSocket() const { return root_.file("runtime/veltrane-card.sock"); }
    [[nodiscard]] std::string file(const std::string &name) const { return root_.file(name); }
    // The setting "Last active renderer" as the program left it; empty when absent.
    [[nodiscard]] std::string lastActiveRenderer() const;

private:
    testsupport::TemporaryDirectory root_;
    bool ready_ = false;
};

// The live stream URLs the program sent to renderers, in order, read from
// its "Issuing SetAVTransportURI with url=..." lines.
[[nodiscard]] std::vector<std::string> streamUrlsSent(const std::string &output);
// How many live streams renderers have opened (one per request).
[[nodiscard]] int streamsOpened(const std::string &output);

}  // namespace programtest
