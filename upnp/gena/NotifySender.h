#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/ip/tcp.hpp>

#include "upnp/http/HttpMessage.h"

namespace upnp {

// Delivers one NOTIFY; true when the subscriber accepted it (a 2xx answer).
// Called on a subscriber's own delivery thread, so it may block.
using NotifySender = std::function<bool(const boost::asio::ip::tcp::endpoint &, HttpRequest)>;

inline constexpr std::chrono::milliseconds kNotifyTimeout{2000};

// Over HTTP (sendHttpRequest) with kNotifyTimeout for the whole exchange.
[[nodiscard]] bool sendNotifyOverHttp(const boost::asio::ip::tcp::endpoint &subscriber, HttpRequest request);

}  // namespace upnp
