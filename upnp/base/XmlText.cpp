/*
 * Writes text into XML so that the result is well-formed whatever bytes come in. The input is
 * taken one character at a time: markup characters and line breaks become references, valid UTF-8
 * is copied, and a byte that fits neither is replaced.
 */
#include "upnp/base/XmlText.h"

namespace upnp {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of text, 0 if none.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty, as its first byte is read unchecked.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The lead ranges leave out continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could only
    // start overlong forms, and 0xF5 upwards, which would lie beyond U+10FFFF.
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each further byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    // A code point must use its shortest form: E0 80 AF decodes to 0x2F, which is below 0x800, and
    // is refused.
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    const bool notACharacter = codePoint == 0xFFFE || codePoint == 0xFFFF || codePoint > 0x10FFFF;
    return overlong || surrogate || notACharacter ? 0 : length;
}

}  // namespace

void appendXmlEscaped(std::string &xml, std::string_view text) {
    while (!text.empty()) {
        const char c = text.front();
        const auto byte = static_cast<unsigned char>(c);
        // Stays 1 for a broken sequence, so reading resumes at the very next byte: E2 82 41 gives
        // two replacement characters and then "A".
        std::size_t consumed = 1;
        switch (c) {
        case '&': xml += "&amp;"; break;
        case '<': xml += "&lt;"; break;
        case '>': xml += "&gt;"; break;
        case '"': xml += "&quot;"; break;
        case '\'': xml += "&apos;"; break;
        // As references, so that parsers keep them in attribute values too.
        case '\t': xml += "&#9;"; break;
        case '\n': xml += "&#10;"; break;
        case '\r': xml += "&#13;"; break;
        default:
            // Control characters and broken UTF-8 would make the document invalid.
            const std::size_t length = byte < 0x20 ? 0 : utf8SequenceLength(text);
            if (length == 0) {
                xml += kReplacementCharacter;
            } else {
                xml += text.substr(0, length);
                consumed = length;
            }
        }
        text.remove_prefix(consumed);
    }
}

std::string xmlEscaped(std::string_view text) {
    std::string xml;
    appendXmlEscaped(xml, text);
    return xml;
}

void appendXmlElement(std::string &xml, std::string_view name, std::string_view text) {
    xml += '<';
    xml += name;
    xml += '>';
    appendXmlEscaped(xml, text);
    xml += "</";
    xml += name;
    xml += '>';
}

}  // namespace upnp
