/*
 * Writes media objects as DIDL-Lite XML, either as a bare element for a caller who assembles a
 * list or as a complete document. Both ways end in writeObject, which opens the element, adds its
 * attributes and hands over to appendProperties and appendResource for the content. A DidlFilter
 * is passed down the whole path and decides which optional parts appear; documents use "*" and so
 * carry everything. Output is appended to one string, with values escaped on the way in.
 */
#include "upnp/av/Didl.h"

#include <cstdio>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "upnp/base/TextTrim.h"
#include "upnp/base/XmlNamespaces.h"
#include "upnp/base/XmlText.h"

namespace upnp {
namespace {

// Stands in for an empty creator or an empty genre list when the filter asks for them; other empty
// properties are left out instead.
constexpr std::string_view kUnknown = "Unknown";

std::string_view trimmed(std::string_view text) { return trimBlanks(text, " \t"); }

// Starts with the blank, so it can directly follow the element name or another attribute. Only the
// value is escaped; the name must already be valid XML.
void appendAttribute(std::string &didl, std::string_view name, std::string_view value) {
    didl += ' ';
    didl += name;
    didl += "=\"";
    appendXmlEscaped(didl, value);
    didl += '"';
}

// <name attribute="value">text</name>, the attribute left out when its
// value is empty.
void appendElementWithAttribute(std::string &didl, std::string_view name, std::string_view attribute,
                                std::string_view value, std::string_view text) {
    didl += '<';
    didl += name;
    if (!value.empty()) {
        appendAttribute(didl, attribute, value);
    }
    didl += '>';
    appendXmlEscaped(didl, text);
    didl += "</";
    didl += name;
    didl += '>';
}

// Overload for optional numbers: an unset value writes nothing, while a set 0 is written as "0".
template <typename Number>
void appendAttribute(std::string &didl, std::string_view name, const std::optional<Number> &value) {
    if (value) {
        appendAttribute(didl, name, std::to_string(*value));
    }
}

// The prefix a namespace has without a declaration of its own: none for
// unprefixed attributes, the document header's prefixes, "xml".
std::optional<std::string_view> undeclaredPrefix(std::string_view namespaceUri) {
    // An empty prefix here means that none is needed, unlike nullopt, which tells the caller that
    // the namespace has to be declared.
    if (namespaceUri.empty()) {
        return "";
    }
    if (namespaceUri == kDublinCoreNamespace) {
        return "dc";
    }
    if (namespaceUri == kUpnpMetadataNamespace) {
        return "upnp";
    }
    if (namespaceUri == kDlnaMetadataNamespace) {
        return "dlna";
    }
    if (namespaceUri == kXmlNamespace) {
        return "xml";
    }
    return std::nullopt;
}

// Other namespaces get a prefix of ours, "ns1", "ns2", ..., declared on the
// element that carries them; one that an attribute kept under an unbound
// prefix spells already is passed over.
void appendExtraAttributes(std::string &didl, const std::vector<DidlAttribute> &attributes) {
    // Gathered before anything is written, because an attribute with an unbound prefix may come
    // after one that needs a new prefix. If "ns1:x" was kept without a URI, the first prefix
    // handed out is "ns2".
    std::unordered_set<std::string_view> unboundPrefixes;
    for (const DidlAttribute &attribute : attributes) {
        if (attribute.namespaceUri.empty()) {
            unboundPrefixes.insert(prefixOf(attribute.localName));
        }
    }
    std::unordered_map<std::string_view, std::string> declared;  // URI, prefix
    std::size_t prefixNumber = 1;
    for (const DidlAttribute &attribute : attributes) {
        std::string prefix(undeclaredPrefix(attribute.namespaceUri).value_or(""));
        // value_or merged "no prefix needed" with "unknown namespace"; the URI tells them apart
        // again.
        if (prefix.empty() && !attribute.namespaceUri.empty()) {
            // The lookup inserts an empty string for a new URI, which marks it as not yet
            // declared. Later attributes with the same URI reuse the prefix, so xmlns is not
            // repeated on the element.
            std::string &ours = declared[attribute.namespaceUri];
            if (ours.empty()) {
                do {
                    ours = "ns" + std::to_string(prefixNumber++);
                } while (unboundPrefixes.contains(ours));
                appendAttribute(didl, "xmlns:" + ours, attribute.namespaceUri);
            }
            prefix = ours;
        }
        appendAttribute(didl, prefix.empty() ? attribute.localName : prefix + ':' + attribute.localName,
                        attribute.value);
    }
}

void appendResource(std::string &didl, const MediaResource &resource, const DidlFilter &filter) {
    didl += "<res";
    if (filter.includes("res@size")) {
        appendAttribute(didl, "size", resource.size);
    }
    if (filter.includes("res@duration") && resource.duration) {
        appendAttribute(didl, "duration", didlDuration(*resource.duration));
    }
    if (filter.includes("res@bitrate")) {
        appendAttribute(didl, "bitrate", resource.bitrate);
    }
    if (filter.includes("res@sampleFrequency")) {
        appendAttribute(didl, "sampleFrequency", resource.sampleFrequency);
    }
    if (filter.includes("res@bitsPerSample")) {
        appendAttribute(didl, "bitsPerSample", resource.bitsPerSample);
    }
    if (filter.includes("res@nrAudioChannels")) {
        appendAttribute(didl, "nrAudioChannels", resource.audioChannels);
    }
    if (filter.includes("res@resolution") && !resource.resolution.empty()) {
        appendAttribute(didl, "resolution", resource.resolution);
    }
    if (filter.includes("res@protection") && !resource.protection.empty()) {
        appendAttribute(didl, "protection", resource.protection);
    }
    // DIDL-Lite requires protocolInfo on res, so the filter is not asked.
    appendAttribute(didl, "protocolInfo", resource.protocolInfo);
    // Extra attributes come with "*" alone; naming properties in a filter does not bring them in.
    if (filter.includesAll()) {
        appendExtraAttributes(didl, resource.extraAttributes);
    }
    didl += '>';
    appendXmlEscaped(didl, resource.uri);
    didl += "</res>";
}

// Title and class are written whatever the filter says, since DIDL-Lite requires both. The
// resources come as a span of their own, so that a caller can offer fewer than the object holds.
void appendProperties(std::string &didl, const MediaObject &object, std::span<const MediaResource> resources,
                      const DidlFilter &filter) {
    appendXmlElement(didl, "dc:title", object.title);
    if (filter.includes("dc:creator")) {
        appendXmlElement(didl, "dc:creator", object.creator.empty() ? kUnknown : std::string_view(object.creator));
    }
    if (filter.includes("upnp:artist")) {
        for (const MediaPerson &artist : object.artists) {
            appendElementWithAttribute(didl, "upnp:artist", "role", artist.role, artist.name);
        }
    }
    if (filter.includes("upnp:album") && !object.album.empty()) {
        appendXmlElement(didl, "upnp:album", object.album);
    }
    if (filter.includes("upnp:genre")) {
        if (object.genres.empty()) {
            appendXmlElement(didl, "upnp:genre", kUnknown);
        }
        for (const std::string &genre : object.genres) {
            appendXmlElement(didl, "upnp:genre", genre);
        }
    }
    if (filter.includes("upnp:albumArtURI") && !object.albumArtUri.empty()) {
        appendElementWithAttribute(didl, "upnp:albumArtURI", "dlna:profileID", object.albumArtProfileId,
                                   object.albumArtUri);
    }
    if (filter.includes("dc:date") && !object.date.empty()) {
        appendXmlElement(didl, "dc:date", object.date);
    }
    if (filter.includes("dc:description") && !object.description.empty()) {
        appendXmlElement(didl, "dc:description", object.description);
    }
    if (filter.includes("upnp:originalTrackNumber") && object.originalTrackNumber) {
        appendXmlElement(didl, "upnp:originalTrackNumber", std::to_string(*object.originalTrackNumber));
    }
    if (filter.includesAll()) {
        // Self-contained XML as the parser kept it.
        for (const std::string &element : object.extraElements) {
            // Already markup, so it is not escaped; escaping would turn the elements into text.
            didl += element;
        }
    }
    if (filter.includesResource()) {
        for (const MediaResource &resource : resources) {
            appendResource(didl, resource, filter);
        }
    }
    appendXmlElement(didl, "upnp:class", object.objectClass);
}

Result writeObject(const MediaObject &object, std::span<const MediaResource> resources, const DidlFilter &filter,
                   std::string &didl) {
    // Checked before the first append, so a refused object leaves the caller's string as it was.
    if (object.id.empty() || object.objectClass.empty()) {
        return kErrorInvalidParameters;
    }
    const std::string_view element = object.isContainer() ? "container" : "item";
    didl += '<';
    didl += element;
    appendAttribute(didl, "id", object.id);
    appendAttribute(didl, "parentID", object.parentId);
    appendAttribute(didl, "restricted", object.restricted ? "1" : "0");
    // The attributes below exist only on MediaContainer, so the cast yields null and skips them
    // for other objects.
    if (const auto *container = dynamic_cast<const MediaContainer *>(&object)) {
        if (filter.includes("@searchable")) {
            appendAttribute(didl, "searchable", container->searchable ? "1" : "0");
        }
        if (filter.includes("@childCount")) {
            appendAttribute(didl, "childCount", container->childCount);
        }
    }
    if (filter.includesAll()) {
        appendExtraAttributes(didl, object.extraAttributes);
    }
    didl += '>';
    appendProperties(didl, object, resources, filter);
    didl += "</";
    didl += element;
    didl += '>';
    return kSuccess;
}

// The document is cleared first and filled only on success, so after a failure it is empty rather
// than stale or half written.
Result writeDocument(const MediaObject &object, std::span<const MediaResource> resources, std::string &document) {
    document.clear();
    std::string didl(kDidlHeader);
    if (const Result result = writeObject(object, resources, DidlFilter("*"), didl); !succeeded(result)) {
        return result;
    }
    didl += kDidlFooter;
    document = std::move(didl);
    return kSuccess;
}

}  // namespace

// Splits a comma-separated list and ignores blanks around names and empty entries. An empty filter
// counts as "*", and a "*" anywhere in the list selects everything: "dc:date, *" is the same as
// "*". A lone "," names nothing, which leaves just the required parts.
DidlFilter::DidlFilter(std::string_view filter) {
    filter = trimmed(filter);
    all_ = filter.empty() || filter == "*";
    while (!all_ && !filter.empty()) {
        const auto comma = filter.find(',');
        const std::string_view property = trimmed(filter.substr(0, comma));
        // After the last name the rest becomes empty, which ends the loop.
        filter = comma == std::string_view::npos ? std::string_view() : filter.substr(comma + 1);
        if (property == "*") {
            all_ = true;
        } else if (!property.empty()) {
            properties_.emplace_back(property);
        }
    }
}

// Names are compared exactly, case included. Asking for "@childCount" is met by "@childCount" or
// "container@childCount", but "res" does not cover "res@size".
bool DidlFilter::includes(std::string_view property) const {
    if (all_) {
        return true;
    }
    for (const std::string &named : properties_) {
        // Container attributes may be named with or without their element.
        if (named == property || (property.starts_with('@') && named == "container" + std::string(property))) {
            return true;
        }
    }
    return false;
}

// Naming an attribute of res implies the element itself, so "res@size" brings in res with size and
// protocolInfo. Plain "res" gives it without the optional attributes.
bool DidlFilter::includesResource() const {
    if (all_) {
        return true;
    }
    for (const std::string &named : properties_) {
        if (named == "res" || named.starts_with("res@")) {
            return true;
        }
    }
    return false;
}

// Formats H:MM:SS.mmm, with negative durations shown as zero. 3723004 ms gives "1:02:03.004";
// hours are not wrapped at 24, so 90000000 ms gives "25:00:00.000".
std::string didlDuration(std::chrono::milliseconds duration) {
    const auto total = duration.count() < 0 ? 0 : duration.count();
    char text[40];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(total / 3600000),
                  static_cast<long long>(total / 60000 % 60), static_cast<long long>(total / 1000 % 60),
                  static_cast<long long>(total % 1000));
    return text;
}

// Appends without clearing and without header or footer, so calls can be chained to put several
// objects into one list.
Result writeDidlObject(const MediaObject &object, const DidlFilter &filter, std::string &didl) {
    return writeObject(object, object.resources, filter, didl);
}

Result writeDidlDocument(const MediaObject &object, std::string &document) {
    return writeDocument(object, object.resources, document);
}

Result writeDidlDocument(const MediaObject &object, std::size_t resourceIndex, std::string &document) {
    // Has to come before subspan, whose behaviour is undefined for an offset past the end.
    // Clearing here matches what writeDocument does on failure.
    if (resourceIndex >= object.resources.size()) {
        document.clear();
        return kErrorInvalidParameters;
    }
    // A view of one element: the document describes the whole object but carries just the chosen
    // res.
    return writeDocument(object, std::span(object.resources).subspan(resourceIndex, 1), document);
}

}  // namespace upnp
