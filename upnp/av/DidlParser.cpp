/*
 * Reads DIDL-Lite into media objects, matching elements by namespace URI and local name. parseDidl
 * checks the root and hands its child elements to readObject, which reads the attributes and then
 * offers each child element to readProperty. A NamespaceScope is built at each of these levels on
 * the way down, so that resolve sees the declarations in force. Attributes and child elements the
 * model has no place for are mostly kept as extras, which the writer in Didl.cpp can put back; the
 * prefixes assumed here must therefore agree with its header.
 */
#include "upnp/av/DidlParser.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "upnp/av/Didl.h"
#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"
#include "upnp/base/XmlNamespaces.h"

namespace upnp {
namespace {

// The whole trimmed text must be the number. " 42 " is read, while "12kb", "+5", a negative for an
// unsigned type and a value out of range give nullopt. from_chars stops at the first character it
// cannot use, hence the comparison of end.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    text = trimBlanks(text);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Stricter than parseNumber: blanks and signs are refused, and so is a text longer than maxDigits,
// leading zeros included.
std::optional<std::uint64_t> parseDigits(std::string_view text, std::size_t maxDigits) {
    if (text.size() > maxDigits || !allDigits(text)) {
        return std::nullopt;
    }
    return parseNumber<std::uint64_t>(text);
}

std::optional<bool> parseBoolean(std::string_view text) {
    text = trimBlanks(text);
    if (text == "1" || equalsIgnoringCase(text, "true")) {
        return true;
    }
    if (text == "0" || equalsIgnoringCase(text, "false")) {
        return false;
    }
    return std::nullopt;
}

// Where servers use a prefix without declaring it, they mean the usual one.
std::optional<std::string_view> conventionalNamespace(std::string_view prefix) {
    // These bindings must stay the same as those in kDidlHeader. selfContainedXml leaves out a
    // declaration that matches this table, so a prefix added here alone would be written with
    // nothing to bind it.
    if (prefix.empty()) {
        return kDidlLiteNamespace;
    }
    if (prefix == "dc") {
        return kDublinCoreNamespace;
    }
    if (prefix == "upnp") {
        return kUpnpMetadataNamespace;
    }
    if (prefix == "dlna") {
        return kDlnaMetadataNamespace;
    }
    return std::nullopt;
}

std::optional<std::string_view> resolve(const NamespaceScope &scope, std::string_view prefix) {
    // What the document declares comes first: if it binds dc to some other URI, its dc:title is
    // not taken for a title.
    if (const auto declared = scope.find(prefix)) {
        return declared;
    }
    return conventionalNamespace(prefix);
}

// scope: the element's own.
bool isElement(const pugi::xml_node &element, const NamespaceScope &scope, std::string_view namespaceUri,
               std::string_view localName) {
    const std::string_view name = element.name();
    // A prefix without a binding gives nullopt, which equals no URI, so such an element does not
    // match.
    return localNameOf(name) == localName && resolve(scope, prefixOf(name)) == namespaceUri;
}

// Character data directly inside the element, text and CDATA alike.
std::string textOf(const pugi::xml_node &element) {
    std::string text;
    for (const pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

std::optional<std::string_view> namespaceOfAttribute(const NamespaceScope &scope, std::string_view name) {
    // The default namespace does not apply to attributes.
    const std::string_view prefix = prefixOf(name);
    return prefix.empty() ? std::nullopt : resolve(scope, prefix);
}

DidlAttribute extraAttribute(const NamespaceScope &scope, const pugi::xml_attribute &attribute) {
    const std::string_view name = attribute.name();
    const auto namespaceUri = namespaceOfAttribute(scope, name);
    // The empty URI in the result tells the writer to leave the name unchanged, prefix included.
    if (!namespaceUri) {
        // Unprefixed, or a prefix nothing binds: kept under its name as written.
        return {{}, std::string(name), attribute.value()};
    }
    return {std::string(*namespaceUri), std::string(localNameOf(name)), attribute.value()};
}

struct StringWriter final : pugi::xml_writer {
    std::string text;
    void write(const void *data, std::size_t size) override { text.append(static_cast<const char *>(data), size); }
};

// The element as XML that reads the same inside our own DIDL-Lite header: it
// declares every prefix it uses that the header does not bind likewise.
std::string selfContainedXml(const pugi::xml_node &element, const NamespaceScope &scope) {
    std::vector<std::string_view> prefixes;  // in order of use, so the text is the same every time
    std::unordered_set<std::string_view> noted;
    // The set rejects repeats and the vector keeps the order, which the set does not. The views
    // point into the element's own document; declarations are added only to a copy, so they stay
    // valid.
    const auto note = [&](std::string_view prefix) {
        if (noted.insert(prefix).second) {
            prefixes.push_back(prefix);
        }
    };
    for (pugi::xml_node node = element; node; node = nextElementWithin(node, element)) {
        note(prefixOf(node.name()));
        for (const pugi::xml_attribute attribute : node.attributes()) {
            // An unprefixed attribute has no namespace, so it must not make the default one look
            // used.
            if (!isNamespaceDeclaration(attribute) && !prefixOf(attribute.name()).empty()) {
                note(prefixOf(attribute.name()));
            }
        }
    }
    pugi::xml_document copy;
    pugi::xml_node top = copy.append_copy(element);
    for (const std::string_view prefix : prefixes) {
        // Restores what the copy lost with its ancestors: x:rating, with x bound on the root, gets
        // xmlns:x on its copy. Passed over are xml, which is bound by definition; prefixes
        // declared on the element itself, which were copied along and must not appear twice;
        // prefixes without a binding; and those the header binds the same way. A dc bound to
        // another URI does get its declaration, or it would change meaning under the header.
        const auto namespaceUri = resolve(scope, prefix);
        if (prefix == "xml" || scope.declaresHere(prefix) || !namespaceUri ||
            namespaceUri == conventionalNamespace(prefix)) {
            continue;
        }
        const std::string declaration = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
        top.append_attribute(declaration.c_str()).set_value(std::string(*namespaceUri).c_str());
    }
    StringWriter writer;
    // Raw format adds no indentation or line breaks that would alter the element's text.
    top.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.text);
}

// pugixml accepts repeated attributes and we meet repeated single-valued
// elements: the first counts.
class FirstSeen {
public:
    [[nodiscard]] bool first(std::string_view name) { return names_.insert(name).second; }

private:
    // Views, not copies: the names must outlive this object, as those in the parsed document and
    // the constants do. One instance serves one element's attributes or one object's children.
    std::unordered_set<std::string_view> names_;
};

template <typename Value>
bool assign(std::optional<Value> &member, std::optional<Value> value) {
    // A failed parse leaves member empty and returns false, on which the callers keep the raw text
    // as an extra. A size of "abc" thus ends up in extraAttributes alone, and the writer, finding
    // no size, writes it once.
    member = value;
    return member.has_value();
}

// False when the attribute is none of res's own or its value cannot be read.
bool readResourceAttribute(MediaResource &resource, std::string_view name, std::string_view value) {
    if (name == "protocolInfo") {
        resource.protocolInfo = trimBlanks(value);
        return true;
    }
    if (name == "resolution") {
        resource.resolution = value;
        return true;
    }
    if (name == "protection") {
        resource.protection = value;
        return true;
    }
    if (name == "size") {
        return assign(resource.size, parseNumber<std::uint64_t>(value));
    }
    if (name == "duration") {
        return assign(resource.duration, parseDidlDuration(value));
    }
    if (name == "bitrate") {
        return assign(resource.bitrate, parseNumber<std::uint32_t>(value));
    }
    if (name == "sampleFrequency") {
        return assign(resource.sampleFrequency, parseNumber<std::uint32_t>(value));
    }
    if (name == "bitsPerSample") {
        return assign(resource.bitsPerSample, parseNumber<std::uint32_t>(value));
    }
    if (name == "nrAudioChannels") {
        return assign(resource.audioChannels, parseNumber<std::uint32_t>(value));
    }
    return false;
}

MediaResource readResource(const pugi::xml_node &element, const NamespaceScope &scope) {
    MediaResource resource;
    resource.uri = trimBlanks(textOf(element));
    FirstSeen seen;
    for (const pugi::xml_attribute attribute : element.attributes()) {
        // Declarations are skipped because extraAttribute stores the URI itself. A repeat is
        // dropped even if the first could not be read: XML allows a name once per element, so
        // writing both back would be malformed.
        if (isNamespaceDeclaration(attribute) || !seen.first(attribute.name())) {
            continue;
        }
        if (!readResourceAttribute(resource, attribute.name(), attribute.value())) {
            resource.extraAttributes.push_back(extraAttribute(scope, attribute));
        }
    }
    return resource;
}

void readObjectAttributes(const pugi::xml_node &element, const NamespaceScope &scope, MediaObject &object) {
    // Null for an item, whose searchable and childCount then go to extraAttributes.
    auto *container = dynamic_cast<MediaContainer *>(&object);
    FirstSeen seen;
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (isNamespaceDeclaration(attribute) || !seen.first(name)) {
            continue;
        }
        if (name == "id") {
            object.id = attribute.value();
        } else if (name == "parentID") {
            object.parentId = attribute.value();
        } else if (name == "restricted") {
            // The writer always writes restricted and searchable, so a value
            // we cannot read is dropped rather than written twice.
            object.restricted = parseBoolean(attribute.value()).value_or(object.restricted);
        } else if (container && name == "searchable") {
            container->searchable = parseBoolean(attribute.value()).value_or(container->searchable);
        } else if (!(container && name == "childCount" &&
                     assign(container->childCount, parseNumber<std::uint32_t>(attribute.value())))) {
            object.extraAttributes.push_back(extraAttribute(scope, attribute));
        }
    }
}

// Ties a namespace and local name to the string member that takes the text. readProperty records
// these as seen by local name alone, so two entries must not share one, nor use albumArtURI or
// originalTrackNumber.
struct TextProperty {
    std::string_view namespaceUri;
    std::string_view localName;
    std::string MediaObject::*member;
};

const TextProperty kTextProperties[] = {
    {kDublinCoreNamespace, "title", &MediaObject::title},
    {kDublinCoreNamespace, "creator", &MediaObject::creator},
    {kDublinCoreNamespace, "date", &MediaObject::date},
    {kDublinCoreNamespace, "description", &MediaObject::description},
    {kUpnpMetadataNamespace, "class", &MediaObject::objectClass},
    {kUpnpMetadataNamespace, "album", &MediaObject::album},
};

// False when the element is not one of the modelled properties, or repeats a
// single-valued one, or holds a value we cannot read.
bool readProperty(const pugi::xml_node &element, const NamespaceScope &scope, MediaObject &object,
                  FirstSeen &seen) {
    // An unbound prefix becomes the empty URI, which matches no property below, so the element is
    // kept as XML.
    const std::string_view namespaceUri = resolve(scope, prefixOf(element.name())).value_or("");
    const std::string_view localName = localNameOf(element.name());
    const auto is = [&](std::string_view uri, std::string_view local) {
        return namespaceUri == uri && localName == local;
    };
    if (is(kDidlLiteNamespace, "res")) {
        object.resources.push_back(readResource(element, scope));
        return true;
    }
    for (const TextProperty &property : kTextProperties) {
        if (is(property.namespaceUri, property.localName)) {
            // The first title stays in the object; returning false makes readObject keep the
            // second as XML in extraElements.
            if (!seen.first(property.localName)) {
                return false;
            }
            object.*property.member = textOf(element);
            return true;
        }
    }
    if (is(kUpnpMetadataNamespace, "artist")) {
        object.artists.push_back({textOf(element), element.attribute("role").value()});
        return true;
    }
    if (is(kUpnpMetadataNamespace, "genre")) {
        object.genres.push_back(textOf(element));
        return true;
    }
    if (is(kUpnpMetadataNamespace, "albumArtURI")) {
        if (!seen.first(localName)) {
            return false;
        }
        object.albumArtUri = trimBlanks(textOf(element));
        for (const pugi::xml_attribute attribute : element.attributes()) {
            // An unprefixed profileID does not count, as it has no namespace.
            if (localNameOf(attribute.name()) == "profileID" &&
                namespaceOfAttribute(scope, attribute.name()) == kDlnaMetadataNamespace) {
                object.albumArtProfileId = attribute.value();
            }
        }
        return true;
    }
    if (is(kUpnpMetadataNamespace, "originalTrackNumber")) {
        // first must come before assign, or a repeat would overwrite the number already read. A
        // number that cannot be read returns false and the element is kept as XML.
        return seen.first(localName) && assign(object.originalTrackNumber, parseNumber<std::uint32_t>(textOf(element)));
    }
    return false;
}

std::shared_ptr<MediaObject> readObject(const pugi::xml_node &element, const NamespaceScope &rootScope) {
    // An element can declare the prefix of its own name, so its scope is made before the name is
    // tested.
    const NamespaceScope scope(rootScope, element);
    std::shared_ptr<MediaObject> object;
    if (isElement(element, scope, kDidlLiteNamespace, "item")) {
        object = std::make_shared<MediaItem>();
    } else if (isElement(element, scope, kDidlLiteNamespace, "container")) {
        object = std::make_shared<MediaContainer>();
    } else {
        return nullptr;
    }
    readObjectAttributes(element, scope, *object);
    FirstSeen seen;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const NamespaceScope childScope(scope, child);
        if (!readProperty(child, childScope, *object, seen)) {
            object->extraElements.push_back(selfContainedXml(child, childScope));
        }
    }
    // The class may come anywhere among the children, so trimming and the check wait until all are
    // read. An object without id or class is dropped; writeDidlObject would refuse it too.
    object->objectClass = trimBlanks(object->objectClass);
    if (object->id.empty() || object->objectClass.empty()) {
        return nullptr;
    }
    return object;
}

}  // namespace

Result parseDidl(std::string_view xml, MediaObjectList &objects) {
    pugi::xml_document document;
    // A title of a single blank is a title.
    const pugi::xml_parse_result parsed = document.load_buffer(
        xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    const pugi::xml_node root = document.document_element();
    // pugixml keeps what it parsed before an error, so finding a root does not prove that the
    // parse succeeded.
    if (!parsed || !root) {
        return kFailure;
    }
    const NamespaceScope rootScope(root);
    if (!isElement(root, rootScope, kDidlLiteNamespace, "DIDL-Lite")) {
        return kFailure;
    }
    MediaObjectList read;
    for (const pugi::xml_node child : root.children()) {
        // A child that readObject turns down does not fail the document, and a document without
        // objects still succeeds.
        if (auto object = child.type() == pugi::node_element ? readObject(child, rootScope) : nullptr) {
            read.push_back(std::move(object));
        }
    }
    // Added after what the caller already had; the failures above return before objects is
    // touched.
    objects.insert(objects.end(), read.begin(), read.end());
    return kSuccess;
}

std::optional<std::chrono::milliseconds> parseDidlDuration(std::string_view text) {
    // "1:02:03.5" gives 1 hour, 2 minutes, 3 seconds and 500 ms, in all 3723500 ms. A leading plus
    // is dropped, while a minus fails the digit check on the hours. A third colon lands in clock
    // and fails the check on the seconds.
    text = trimBlanks(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const auto firstColon = text.find(':');
    const auto secondColon = firstColon == std::string_view::npos ? firstColon : text.find(':', firstColon + 1);
    if (secondColon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view clock = text.substr(secondColon + 1);
    const auto dot = clock.find('.');
    // Up to nine digits of hours keeps the milliseconds far from overflow.
    const auto hours = parseDigits(text.substr(0, firstColon), 9);
    const auto minutes = parseDigits(text.substr(firstColon + 1, secondColon - firstColon - 1), 2);
    const auto seconds = parseDigits(clock.substr(0, dot), 2);
    if (!hours || !minutes || !seconds || *minutes >= 60 || *seconds >= 60) {
        return std::nullopt;
    }
    std::uint64_t milliseconds = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = clock.substr(dot + 1);
        const auto slash = fraction.find('/');
        if (slash == std::string_view::npos) {
            // Digits past the third are cut off, not rounded, but must still be digits: "0049"
            // reads as 4 ms, while "004x" is refused, as is a dot with nothing after it.
            const auto digits = parseDigits(fraction.substr(0, std::min<std::size_t>(fraction.size(), 3)), 3);
            if (!digits || !allDigits(fraction)) {
                return std::nullopt;
            }
            // Scales short fractions to thousandths: "5" is 500 ms and "25" is 250 ms.
            milliseconds = *digits * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
        } else {
            const auto numerator = parseDigits(fraction.substr(0, slash), 9);
            const auto denominator = parseDigits(fraction.substr(slash + 1), 9);
            // Zero cannot be divided by, and a numerator below the denominator keeps the fraction
            // under one second: 1/3 gives 1000 / 3 = 333 ms, while 3/3 is refused.
            if (!numerator || !denominator || *denominator == 0 || *numerator >= *denominator) {
                return std::nullopt;
            }
            milliseconds = *numerator * 1000 / *denominator;
        }
    }
    milliseconds += (*hours * 3600 + *minutes * 60 + *seconds) * 1000;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

}  // namespace upnp
