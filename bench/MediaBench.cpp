// The media controller and browser against devices of our own in the test
// network namespace (run through tests/netns/in-netns.sh): how soon a
// renderer's ssdp:alive becomes OnRendererAdded, and BrowseSync of a
// 500-item container page by page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/TestNamespace.h"
#include "tests/support/ListingServer.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/device/DeviceHost.h"
#include "upnp/ssdp/Host.h"
#include "upnp/av/MediaController.h"
#include "upnp/device/Service.h"
#include "upnp/av/SyncMediaBrowser.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRenderers = 8;
// BrowseSync must return exactly this many objects, or the benchmark reports an error.
constexpr std::uint32_t kContainerItems = 500;

// Each relatedStateVariable named by an argument has to be declared in the serviceStateTable, so a
// renamed variable must change in both places.
constexpr const char *kRenderingScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action><name>GetVolume</name><argumentList>
      <argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>
      <argument><name>CurrentVolume</name><direction>out</direction><relatedStateVariable>Volume</relatedStateVariable></argument>
    </argumentList></action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_InstanceID</name><dataType>ui4</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>Volume</name><dataType>ui2</dataType><defaultValue>50</defaultValue></stateVariable>
  </serviceStateTable>
</scpd>
)";

// A MediaRenderer with the two services the controller asks for.
class BenchRenderer : public upnp::DeviceHost {
public:
    explicit BenchRenderer(std::string uuid)
        : DeviceHost("/description.xml", uuid, "urn:schemas-upnp-org:device:MediaRenderer:1", "Bench " + uuid, false,
                     0, false) {}
    // Stops while the BenchRenderer part still exists; once the base destructor runs, virtual
    // calls no longer reach this class.
    ~BenchRenderer() override { stopServing(); }

protected:
    // Adds the services in turn and returns the first failure at once, leaving out what would
    // follow.
    upnp::Result InstallServices() override {
        for (const auto &[type, id, name, scpd] :
             {std::tuple{"urn:schemas-upnp-org:service:ConnectionManager:1",
                         "urn:upnp-org:serviceId:ConnectionManager", "ConnectionManager", upnp::testing::kConnectionManagerScpd},
              std::tuple{"urn:schemas-upnp-org:service:RenderingControl:1", "urn:upnp-org:serviceId:RenderingControl",
                         "RenderingControl", kRenderingScpd}}) {
            auto service = std::make_shared<upnp::Service>(*this, type, id, name);
            if (const upnp::Result result = service->SetSCPDXML(scpd); !upnp::succeeded(result)) return result;
            if (const upnp::Result result = AddService(std::move(service)); !upnp::succeeded(result)) return result;
        }
        return upnp::kSuccess;
    }
};

// When each renderer was reported; refuses subscriptions, which are not measured.
class AddedTimes : public upnp::MediaControllerDelegate {
public:
    // Records the time under the lock and releases it before notifying, so the woken thread does
    // not run straight into a held mutex. A second report of the same UUID replaces its time but
    // does not raise the count.
    bool OnRendererAdded(const upnp::DeviceDataReference &device) override {
        {
            const std::lock_guard lock(mutex_);
            added_[device->GetUUID()] = Clock::now();
        }
        changed_.notify_all();
        return false;
    }
    // Counts distinct UUIDs, and returns false when the limit passes first. The predicate covers
    // reports that came before the wait began as well as spurious wakeups.
    bool waitForAll(std::size_t count, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return added_.size() >= count; });
    }
    // Throws std::out_of_range for a UUID that was not reported, so call it after waitForAll has
    // succeeded.
    Clock::time_point addedAt(const std::string &uuid) {
        const std::lock_guard lock(mutex_);
        return added_.at(uuid);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Clock::time_point> added_;
};

// Each iteration builds its own control point, controller and hosts, adds the renderers and waits
// until all are reported. The iteration's time is the median latency of that round, while the
// counters are taken over the latencies of all rounds.
void BM_AliveToRendererAdded(benchmark::State &state) {
    std::vector<double> all;
    int run = 0;
    for (auto _ : state) {
        ++run;
        // Declared before the controller, which is given its address, and so destroyed after it.
        AddedTimes times;
        auto controlPoint = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
        upnp::MediaController controller(controlPoint, &times);
        upnp::Host controlHost;
        upnp::Host deviceHost;
        if (!upnp::succeeded(controlHost.AddCtrlPoint(controlPoint)) || !upnp::succeeded(controlHost.Start()) ||
            !upnp::succeeded(deviceHost.Start())) {
            state.SkipWithError("the hosts did not start");
            return;
        }
        // A running host announces a device the moment it is added.
        std::vector<std::pair<std::string, Clock::time_point>> alive;
        for (int index = 0; index < kRenderers; ++index) {
            // The run number makes the UUIDs new in each round: the second round uses
            // bench-renderer-2-0 to bench-renderer-2-7, which cannot be confused with those of the
            // first.
            const std::string uuid = "bench-renderer-" + std::to_string(run) + "-" + std::to_string(index);
            // Taken before the renderer is even constructed, so the latency includes creating and
            // starting the device as well as the announcement and its handling.
            const auto sent = Clock::now();
            if (!upnp::succeeded(deviceHost.AddDevice(std::make_shared<BenchRenderer>(uuid)))) {
                state.SkipWithError("a renderer did not start");
                return;
            }
            alive.emplace_back(uuid, sent);
        }
        if (!times.waitForAll(kRenderers, 10s)) {
            state.SkipWithError("not every renderer was reported");
            return;
        }
        std::vector<double> latencies;
        for (const auto &[uuid, sent] : alive)
            latencies.push_back(std::chrono::duration<double, std::milli>(times.addedAt(uuid) - sent).count());
        std::sort(latencies.begin(), latencies.end());
        // With 8 sorted values this is index 4, the upper of the two middle ones. Manual time is
        // given in seconds, hence the division of the milliseconds by 1000.
        state.SetIterationTime(latencies[latencies.size() / 2] / 1000.0);
        all.insert(all.end(), latencies.begin(), latencies.end());
        controller.stopListening();
        controlHost.Stop();
        deviceHost.Stop();
    }
    std::sort(all.begin(), all.end());
    // With no values, the indexing and back() below would be undefined behaviour.
    if (all.empty()) return;
    state.counters["p50_ms"] = all[all.size() / 2];
    // Five rounds of 8 renderers give 40 values, so p90 is index 36 and p50 above is index 20.
    state.counters["p90_ms"] = all[all.size() * 9 / 10];
    state.counters["max_ms"] = all.back();
}
BENCHMARK(BM_AliveToRendererAdded)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Starting the hosts and finding the server happen before the timed loop, so only the browsing is
// measured.
void BM_BrowseSync500Items(benchmark::State &state) {
    auto listing = std::make_shared<upnp::testing::ListingServer>("bench-listing", "Bench Listing", kContainerItems);
    auto controlPoint = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    upnp::SyncMediaBrowser browser(controlPoint, false);
    upnp::Host controlHost;
    upnp::Host deviceHost;
    if (!upnp::succeeded(controlHost.AddCtrlPoint(controlPoint)) || !upnp::succeeded(controlHost.Start()) ||
        !upnp::succeeded(deviceHost.AddDevice(listing)) || !upnp::succeeded(deviceHost.Start())) {
        state.SkipWithError("the hosts did not start");
        return;
    }
    upnp::DeviceDataReference server;
    // Looks for the server every 20 ms, up to 500 times, which gives discovery about 10 seconds.
    // The device reference is copied out of the callback for use after it returns.
    for (int attempt = 0; attempt < 500 && !server; ++attempt) {
        browser.withMediaServers([&](const upnp::SyncMediaBrowser::ServerMap &servers) {
            if (const auto found = servers.find("bench-listing"); found != servers.end()) server = found->second;
        });
        if (!server) std::this_thread::sleep_for(20ms);
    }
    if (!server) {
        state.SkipWithError("the server was not found");
        return;
    }
    // Requests the listing server has already recorded are subtracted later, so pages counts only
    // those made by the loop.
    const std::size_t requestsBefore = listing->browseRequests().size();
    const auto began = Clock::now();
    for (auto _ : state) {
        upnp::MediaObjectList objects;
        // "0" is the root container's ID in ContentDirectory. A short or overlong list counts as a
        // failure even when the call itself succeeds.
        if (browser.BrowseSync(server, "0", objects) != upnp::kSuccess || objects.size() != kContainerItems) {
            state.SkipWithError("the browse failed");
            return;
        }
        benchmark::DoNotOptimize(objects.data());
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    const auto pages = static_cast<double>(listing->browseRequests().size() - requestsBefore);
    // The library divides this total by the number of iterations: 30 requests over 10 iterations
    // show as 3 pages. The time per page below uses the undivided totals, so 60 ms for those 30
    // requests gives 2 ms.
    state.counters["pages"] = benchmark::Counter(pages, benchmark::Counter::kAvgIterations);
    state.counters["ms_per_page"] = pages > 0 ? elapsedMs / pages : 0.0;
    browser.stopListening();
    controlHost.Stop();
    deviceHost.Stop();
}
BENCHMARK(BM_BrowseSync500Items)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Returns 1 before any benchmark or host is started when the namespace check reports a problem.
int main(int argc, char **argv) {
    // It sends SSDP: only inside a namespace of its own.
    if (const std::string problem = testNamespaceProblem(); !problem.empty()) {
        std::fprintf(stderr, "media_bench: %s\n", problem.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
