/*
 * Runs curl and python3 as child processes and turns what they print into values a test can
 * compare. A request goes through curl, whose raw output parseCurlOutput splits into status,
 * headers and body; soapCall wraps its arguments in an envelope and takes the same path. The XML
 * helpers then read an answer's body with pugixml, matching elements by local name so that the
 * prefix a peer picked does not matter. No state is kept between calls, apart from the input file
 * that strictXmlProblem leaves in the working directory.
 */
#include "tests/support/CurlClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

#include "tests/support/ChildProcess.h"

namespace upnp::integration {
namespace {

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f may be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// "s:Body" gives "Body"; a name without a colon comes back unchanged.
std::string_view localName(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Splits curl's -i output; interim answers (100 Continue) come before the real one.
CurlAnswer parseCurlOutput(const std::string &output) {
    CurlAnswer answer;
    answer.raw = output;
    std::size_t position = 0;
    // Each turn reads one header block and overwrites status and headers, so the block read last
    // is the one the caller sees.
    for (;;) {
        const auto headEnd = output.find("\r\n\r\n", position);
        // Output that does not begin with a status line, such as the empty output of a refused
        // connection, returns with received still false and only raw filled in.
        if (output.compare(position, 5, "HTTP/") != 0) return answer;
        const std::string_view head = std::string_view(output).substr(
            position, headEnd == std::string::npos ? std::string::npos : headEnd - position);
        const auto space = head.find(' ');
        if (space == std::string_view::npos) return answer;
        // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
        answer.status = std::atoi(std::string(head.substr(space + 1, 3)).c_str());
        answer.headers.clear();
        // lineStart is the position of the CRLF before a line, not of the line itself, hence the
        // +2 and -2 below. This also skips the status line.
        std::size_t lineStart = head.find("\r\n");
        while (lineStart != std::string_view::npos && lineStart + 2 < head.size()) {
            const auto lineEnd = head.find("\r\n", lineStart + 2);
            const auto line = head.substr(lineStart + 2, lineEnd == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : lineEnd - lineStart - 2);
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                auto value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                // A header that is repeated keeps its last value, since the names share one map
                // entry.
                answer.headers[lowerCased(line.substr(0, colon))] = std::string(value);
            }
            lineStart = lineEnd;
        }
        answer.received = true;
        if (headEnd == std::string::npos) return answer;
        position = headEnd + 4;
        // After "100 Continue" followed by another "HTTP/" the loop goes round again; a status of
        // 200 or more ends it, so a body that itself begins with "HTTP/" is not taken for a header
        // block.
        if (answer.status >= 200 || output.compare(position, 5, "HTTP/") != 0) break;
    }
    answer.body = output.substr(position);
    return answer;
}

}  // namespace

std::string CurlAnswer::header(std::string_view name) const {
    // A missing header reads "<absent>", which a test can tell from a header sent with an empty
    // value.
    const auto found = headers.find(lowerCased(name));
    return found == headers.end() ? "<absent>" : found->second;
}

CurlAnswer curl(const std::vector<std::string> &arguments, const std::string &url) {
    // curl's own limit of 5 s comes first, so a silent peer normally ends curl itself before
    // timeout has to kill it at 10 s.
    std::vector<std::string> command{"timeout", "10", "curl", "-s", "-i", "--max-time", "5"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(url);
    const auto result = testsupport::runCommand(command, std::chrono::seconds(12));
    return parseCurlOutput(result.output);
}

CurlAnswer soapCall(const std::string &controlUrl, const std::string &soapAction,
                    const std::string &bodyNamespace, const std::string &action, const std::string &argumentsXml) {
    // The arguments go in verbatim, so the caller must escape their text. The SOAPACTION header
    // and the body's namespace come from separate parameters and may disagree.
    const std::string envelope =
        R"(<?xml version="1.0" encoding="utf-8"?>)"
        R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
        "<s:Body><u:" + action + " xmlns:u=\"" + bodyNamespace + "\">" + argumentsXml + "</u:" + action +
        "></s:Body></s:Envelope>";
    return curl({"-X", "POST", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                 "SOAPACTION: \"" + soapAction + "\"", "--data-binary", envelope},
                controlUrl);
}

CurlAnswer soapCall(const std::string &controlUrl, const std::string &serviceType, const std::string &action,
                    const std::string &argumentsXml) {
    return soapCall(controlUrl, serviceType + "#" + action, serviceType, action, argumentsXml);
}

std::string strictXmlProblem(const std::string &text) {
    const std::string path = "strict-xml-input.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(path, std::ios::binary) << text;
    const auto result = testsupport::runCommand(
        {"timeout", "10", "python3", "-c",
         "import sys, xml.sax, xml.sax.handler\nparser = xml.sax.make_parser()\n"
         "parser.setFeature(xml.sax.handler.feature_namespaces, True)\nparser.parse(sys.argv[1])\n",
         path},
        std::chrono::seconds(12), true);
    // A parse error is an uncaught exception in the script, which makes python3 exit with a
    // non-zero status.
    return result.exitStatus == 0 ? std::string() : "not well-formed: " + result.output;
}

pugi::xml_node findElement(pugi::xml_node node, std::string_view name) {
    // The search is depth-first below node and does not test node itself; without a match the
    // result is a null node.
    return node.find_node([name](pugi::xml_node candidate) {
        return candidate.type() == pugi::node_element && localName(candidate.name()) == name;
    });
}

int upnpErrorCode(const std::string &body) {
    pugi::xml_document document;
    if (!document.load_string(body.c_str())) return -1;
    // A null node can be searched too and gives null again, so a body without UPnPError needs no
    // check of its own and ends in -1.
    const auto code = findElement(findElement(document, "UPnPError"), "errorCode");
    return code ? code.text().as_int(-1) : -1;
}

std::vector<std::pair<std::string, std::string>> responseArguments(const std::string &body) {
    std::vector<std::pair<std::string, std::string>> arguments;
    pugi::xml_document document;
    if (!document.load_string(body.c_str())) return arguments;
    // The response element is taken by position, as the first child of Body, whatever its name.
    // Without a Body the loop has nothing to visit and the list stays empty.
    const auto response = findElement(document, "Body").first_child();
    for (const auto argument : response.children())
        if (argument.type() == pugi::node_element) arguments.emplace_back(argument.name(), argument.text().get());
    return arguments;
}

}  // namespace upnp::integration
