#include "upnp/gena/NotifySender.h"

#include "upnp/http/HttpClient.h"

bool upnp::sendNotifyOverHttp(const boost::asio::ip::tcp::endpoint &subscriber, HttpRequest request) {
    // The answer is a bare status line; a small cap keeps a misbehaving subscriber cheap.
    const HttpClientResult result = sendHttpRequest(subscriber, std::move(request), kNotifyTimeout, std::size_t{16} * 1024);
    const unsigned status = result.response.result_int();
    return !result.error && status >= 200 && status < 300;
}
