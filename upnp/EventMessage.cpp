/*
 * Turns state variables into the XML body of an event and wraps such a body in a NOTIFY request.
 * The steps are separate, so the request takes whatever body it is given.
 */
#include "upnp/EventMessage.h"

#include "upnp/Xml.h"
#include "upnp/XmlText.h"

std::string upnp::formatPropertySet(const PropertyValues &properties) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const auto &[name, value] : properties) {
        body += "<e:property>";
        appendXmlElement(body, name, value);
        body += "</e:property>";
    }
    body += "</e:propertyset>\n";
    return body;
}

upnp::HttpRequest upnp::makeNotifyRequest(const CallbackUrl &callback, std::string_view sid,
                                          std::uint32_t seq, std::string body) {
    // 11 is how the HTTP library writes version 1.1.
    HttpRequest request{http::verb::notify, callback.target, 11};
    request.set(http::field::host, callback.host);
    request.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
    request.set("NT", "upnp:event");
    request.set("NTS", "upnp:propchange");
    request.set("SID", std::string(sid));
    request.set("SEQ", std::to_string(seq));
    request.body() = std::move(body);
    // Has to follow the body, since it sets Content-Length from the body's size.
    request.prepare_payload();
    return request;
}
