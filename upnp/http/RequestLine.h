#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace upnp {

// A request line whose target holds raw spaces, as a client sends it that
// decoded the URL first ("GET /Halvern Stream.wav HTTP/1.1"), in the form
// the parser takes, and the target as the client sent it.
struct SpacedRequestLine {
    std::string line;    // the target's spaces percent-encoded
    std::string target;  // with its spaces
};

// line: the request line without its CRLF. The method ends at the first
// space and the version follows the last one; when that version is
// "HTTP/1.x" and the target between them begins and ends with something
// else than a space, its spaces are encoded. None for every other line: it
// goes to the parser unchanged, which accepts or refuses it as ever.
[[nodiscard]] std::optional<SpacedRequestLine> encodeTargetSpaces(std::string_view line);

// received: a request's bytes so far, from its first. When they hold its
// first line, ended by CRLF, and encodeTargetSpaces changes that line: the
// bytes with the line changed, and the target as sent.
struct SpacedHead {
    std::string bytes;
    std::string target;
};
[[nodiscard]] std::optional<SpacedHead> encodeTargetSpacesInHead(std::string_view received);

// Whether received, the start of a request line whose end has not come,
// may still become one: false once it holds a control character (a last CR
// aside) or a method that is no token, which the parser refuses at once.
[[nodiscard]] bool mayBecomeRequestLine(std::string_view received);

}  // namespace upnp
