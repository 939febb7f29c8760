// Proves the test namespace: a multicast datagram sent on its interface comes
// back to a member of the group, and nothing leaves the machine.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include <boost/asio.hpp>

#include "tests/support/TestNamespace.h"

namespace asio = boost::asio;
using asio::ip::udp;

TEST(TestNamespace, MulticastDatagramComesBackToGroupMember) {
    REQUIRE_TEST_NAMESPACE();
    // The same address serves for joining the group, choosing the outgoing interface and checking
    // the sender at the end.
    const auto interfaceAddress = asio::ip::make_address_v4(std::getenv("VELTRANE_TEST_ADDRESS"));
    const auto group = asio::ip::make_address_v4("239.255.255.250");
    constexpr unsigned short kPort = 1900;

    asio::io_context io;
    udp::socket receiver(io, udp::v4());
    // Address reuse has to be set before bind to have an effect on it.
    receiver.set_option(asio::socket_base::reuse_address(true));
    receiver.bind(udp::endpoint(udp::v4(), kPort));
    // The group is joined before anything is sent; a datagram sent earlier would not be delivered
    // to this socket.
    receiver.set_option(asio::ip::multicast::join_group(group, interfaceAddress));

    udp::socket sender(io, udp::v4());
    sender.set_option(asio::ip::multicast::outbound_interface(interfaceAddress));
    sender.set_option(asio::ip::multicast::enable_loopback(true));
    const std::string message = "M-SEARCH * HTTP/1.1\r\n\r\n";
    // No receive is pending yet, but the bound socket queues the datagram until one starts.
    sender.send_to(asio::buffer(message), udp::endpoint(group, kPort));

    std::array<char, 512> buffer{};
    udp::endpoint from;
    std::size_t received = 0;
    receiver.async_receive_from(asio::buffer(buffer), from,
                                [&](boost::system::error_code error, std::size_t n) {
                                    ASSERT_FALSE(error) << error.message();
                                    received = n;
                                });
    // Returns as soon as the handler has run, or after 3 seconds, in which case received is still
    // 0 and the size check fails.
    io.run_for(std::chrono::seconds(3));

    ASSERT_EQ(received, message.size()) << "no datagram within 3 s";
    EXPECT_EQ(std::string(buffer.data(), received), message);
    EXPECT_EQ(from.address().to_v4(), interfaceAddress);
}
