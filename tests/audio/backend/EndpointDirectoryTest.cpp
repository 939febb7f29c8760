/*
 * Checks that the enumerator and the policy object forward to a directory, pass its result code
 * back and leave the caller's outputs in a defined state. TestDirectory records what it was asked
 * and replies with the one code in its answer field, so a test turns success into failure by
 * changing a single value. The fixture owns the directory, and once it lets go both objects answer
 * kDeviceInvalidated. The final test needs no directory and reads an endpoint's property store
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/backend/DirectoryEnumerator.h"
#include "audio/backend/DirectoryPolicyConfig.h"
#include "audio/backend/EndpointDirectory.h"
#include "audio/backend/NamedEndpoint.h"

// The enumerator, policy object and endpoint plumbing both backends share,
// over a directory of the test's own.
namespace {

using audio::Result;

// Supplies the state and the two activations; the id, the name and the property store come from
// NamedEndpoint. The activations answer kNotImplemented because these tests never need a client or
// a topology.
class FixedEndpoint : public audio::NamedEndpoint {
public:
    FixedEndpoint(std::string id, std::string name) : NamedEndpoint(std::move(id), std::move(name)) {}

    [[nodiscard]] Result getState(std::uint32_t &state) override {
        state = audio::kDeviceStateActive;
        return audio::kOk;
    }
    [[nodiscard]] Result activateAudioClient(std::shared_ptr<audio::AudioClient> &) override {
        return audio::kNotImplemented;
    }
    [[nodiscard]] Result activateTopology(std::shared_ptr<audio::DeviceTopology> &) override {
        return audio::kNotImplemented;
    }
};

class TestDirectory : public audio::EndpointDirectory {
public:
    [[nodiscard]] Result listEndpoints(audio::DataFlow flow, std::uint32_t stateMask,
                                       std::vector<std::shared_ptr<audio::Endpoint>> &found) override {
        asked = {flow, stateMask};
        // Filled even when answer is a failure, so the enumerator has to go by the result code and
        // not by what it finds in the list.
        found = listed;
        return answer;
    }
    [[nodiscard]] Result findDefaultEndpoint(audio::DataFlow, audio::Role role,
                                             std::shared_ptr<audio::Endpoint> &endpoint) override {
        defaultRole = role;
        // On failure endpoint is left alone, so the null a test expects afterwards has to come
        // from the enumerator.
        if (audio::succeeded(answer) && !listed.empty())
            endpoint = listed.front();
        return answer;
    }
    [[nodiscard]] Result setDefaultEndpoint(const std::string &id, audio::Role role) override {
        // Recorded whatever the answer is, so a refused call still shows which arguments arrived.
        defaultId = id;
        defaultRole = role;
        return answer;
    }
    [[nodiscard]] Result addListener(audio::EndpointEvents *) override {
        // The listener itself is ignored; adding and removing share one counter.
        ++listenerCalls;
        return answer;
    }
    [[nodiscard]] Result removeListener(audio::EndpointEvents *) override {
        ++listenerCalls;
        return answer;
    }

    Result answer = audio::kOk;
    // The order matters: the front entry serves as the default endpoint, and "second" is expected
    // at index 1 of the collection.
    std::vector<std::shared_ptr<audio::Endpoint>> listed{
        std::make_shared<FixedEndpoint>("first", "First (Card)"),
        std::make_shared<FixedEndpoint>("second", "Second (Card)")};
    std::pair<audio::DataFlow, std::uint32_t> asked{};
    std::string defaultId;
    audio::Role defaultRole = audio::Role::Console;
    int listenerCalls = 0;
};

class EndpointDirectoryTest : public ::testing::Test {
protected:
    // The owning pointer. It is declared first because members are initialized in declaration
    // order and the two objects below are built from it. They don't keep the directory alive,
    // which the test that resets this pointer relies on.
    std::shared_ptr<TestDirectory> directory_ = std::make_shared<TestDirectory>();
    audio::DirectoryEnumerator enumerator_{directory_};
    audio::DirectoryPolicyConfig policy_{directory_};
};

TEST_F(EndpointDirectoryTest, AnEnumerationIsAFixedListOfWhatTheDirectoryFound) {
    std::shared_ptr<audio::EndpointCollection> collection;
    ASSERT_EQ(enumerator_.enumAudioEndpoints(audio::DataFlow::Capture, audio::kDeviceStateActive,
                                             collection),
              audio::kOk);
    EXPECT_EQ(directory_->asked, std::make_pair(audio::DataFlow::Capture, audio::kDeviceStateActive));
    // Emptying the directory after the enumeration shows that the collection has a list of its
    // own: it must still count two.
    directory_->listed.clear();

    std::uint32_t count = 0;
    ASSERT_EQ(collection->getCount(count), audio::kOk);
    ASSERT_EQ(count, 2u);
    std::shared_ptr<audio::Endpoint> endpoint;
    std::string id;
    ASSERT_EQ(collection->item(1, endpoint), audio::kOk);
    ASSERT_EQ(endpoint->getId(id), audio::kOk);
    EXPECT_EQ(id, "second");
    // Valid indexes run from 0 to count - 1, so 2 is just past the end. The pointer still held
    // "second" from the call before, and the failed call must clear it.
    EXPECT_EQ(collection->item(2, endpoint), audio::kInvalidArgument);
    EXPECT_EQ(endpoint, nullptr);

    // A failed listing leaves the caller's collection as it was.
    directory_->answer = audio::kDeviceInvalidated;
    EXPECT_EQ(enumerator_.enumAudioEndpoints(audio::DataFlow::Render, audio::kDeviceStateActive,
                                             collection),
              audio::kDeviceInvalidated);
    // The directory's list is empty by now, so a count of 2 can only come from the collection
    // handed out earlier.
    ASSERT_EQ(collection->getCount(count), audio::kOk);
    EXPECT_EQ(count, 2u);
}

TEST_F(EndpointDirectoryTest, DefaultsGoToTheDirectory) {
    std::shared_ptr<audio::Endpoint> endpoint;
    ASSERT_EQ(enumerator_.getDefaultAudioEndpoint(audio::DataFlow::Render, audio::Role::Multimedia,
                                                  endpoint),
              audio::kOk);
    EXPECT_EQ(endpoint, directory_->listed.front());
    EXPECT_EQ(directory_->defaultRole, audio::Role::Multimedia);

    // endpoint still holds the default found above, so the null below shows that a failed lookup
    // clears it.
    directory_->answer = audio::kNotFound;
    EXPECT_EQ(enumerator_.getDefaultAudioEndpoint(audio::DataFlow::Render, audio::Role::Console,
                                                  endpoint),
              audio::kNotFound);
    EXPECT_EQ(endpoint, nullptr);

    EXPECT_EQ(policy_.setDefaultEndpoint("second", audio::Role::Communications), audio::kNotFound);
    EXPECT_EQ(directory_->defaultId, "second");
    EXPECT_EQ(directory_->defaultRole, audio::Role::Communications);

    directory_->answer = audio::kOk;
    // A null listener is passed on to the directory rather than refused here. The two calls
    // counted are one add and one remove.
    EXPECT_EQ(enumerator_.registerEndpointNotificationCallback(nullptr), audio::kOk);
    EXPECT_EQ(enumerator_.unregisterEndpointNotificationCallback(nullptr), audio::kOk);
    EXPECT_EQ(directory_->listenerCalls, 2);
}

TEST_F(EndpointDirectoryTest, OnceThePlatformIsGoneEverythingIsInvalidated) {
    directory_.reset();
    std::shared_ptr<audio::EndpointCollection> collection;
    // Starts out non-null so that the null check after the loop proves the failed lookup cleared
    // it. collection starts null and must simply stay so.
    std::shared_ptr<audio::Endpoint> endpoint = std::make_shared<FixedEndpoint>("stale", "Stale");
    // The lambdas capture by reference, so the calls made in the loop write to the same collection
    // and endpoint that are checked after it.
    const std::vector<std::pair<const char *, std::function<Result()>>> calls{
        {"enumerate", [&] {
             return enumerator_.enumAudioEndpoints(audio::DataFlow::Capture,
                                                   audio::kDeviceStateActive, collection);
         }},
        {"default", [&] {
             return enumerator_.getDefaultAudioEndpoint(audio::DataFlow::Capture,
                                                        audio::Role::Console, endpoint);
         }},
        {"register", [&] { return enumerator_.registerEndpointNotificationCallback(nullptr); }},
        {"unregister", [&] { return enumerator_.unregisterEndpointNotificationCallback(nullptr); }},
        {"set default", [&] { return policy_.setDefaultEndpoint("first", audio::Role::Console); }},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.first);
        EXPECT_EQ(call.second(), audio::kDeviceInvalidated);
    }
    EXPECT_EQ(collection, nullptr);
    EXPECT_EQ(endpoint, nullptr);
}

TEST(NamedEndpoint, ItsStoreHoldsTheFriendlyNameOnly) {
    FixedEndpoint endpoint("id", "Line (Card)");
    std::shared_ptr<audio::PropertyStore> store;
    ASSERT_EQ(endpoint.openPropertyStore(store), audio::kOk);
    audio::PropertyValue value;
    ASSERT_EQ(store->getValue(audio::kFriendlyNameKey, value), audio::kOk);
    EXPECT_EQ(value, "Line (Card)");
    // A value left from before must be overwritten. The key asked for shares the friendly name's
    // formatId and differs only in its second part, so both parts have to be compared. A property
    // that isn't there is no error: the call answers kOk with an empty value.
    value = "left over";
    ASSERT_EQ(store->getValue({audio::kFriendlyNameKey.formatId, 2}, value), audio::kOk);
    EXPECT_EQ(value, std::nullopt);
}

}  // namespace
