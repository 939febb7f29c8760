/*
 * Decides whether this process may run network tests. It checks in turn that its network namespace
 * is not the one named by the environment, that no default route exists and that the test
 * interface is described; the first failure returns its reason, and an empty string means go
 * ahead.
 */
#include "tests/support/TestNamespace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

// True when the routing table sends anything beyond the local links.
bool hasDefaultRoute() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // column names
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string interface, destination;
        fields >> interface >> destination;
        if (destination == "00000000") return true;
    }
    return false;
}

}  // namespace

std::string testNamespaceProblem() {
    const char *outer = std::getenv("VELTRANE_OUTER_NETNS");
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/ns/net", error);
    // An unset variable or an unreadable link refuses the run as well. The null test has to
    // precede the comparison with outer.
    if (!outer || error || own == outer) {
        return "refusing to run on the machine's own network: run this test through "
               "tests/netns/in-netns.sh (ctest does)";
    }
    if (hasDefaultRoute()) {
        return "refusing to run: this namespace has a default route to the outside";
    }
    if (!std::getenv("VELTRANE_TEST_INTERFACE") || !std::getenv("VELTRANE_TEST_ADDRESS")) {
        return "the namespace lacks its test interface: start it with tests/netns/in-netns.sh";
    }
    return {};
}
