/*
 * Turns the text arguments of Browse and Search into checked values before content work begins.
 * The functions share no state and depend only on their input. They report failure as an empty
 * optional or false, and leave the choice of UPnP error code to the caller.
 */
#include "server/ActionArguments.h"

#include <algorithm>
#include <limits>

#include "upnp/base/TextCase.h"

std::optional<BrowseFlag> ReadBrowseFlag(std::string_view text) {
    if (upnp::equalsIgnoringCase(text, "BrowseMetadata")) return BrowseFlag::Metadata;
    if (upnp::equalsIgnoringCase(text, "BrowseDirectChildren")) return BrowseFlag::DirectChildren;
    return std::nullopt;
}

std::optional<std::uint32_t> ReadUnsigned32(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position, ++digits) {
        value = value * 10 + static_cast<std::uint64_t>(text[position] - '0');
        // Checking after each digit keeps value at or below 4294967295 before the next step, so
        // value * 10 + 9 fits easily in 64 bits however long the text is. For example, 4294967296
        // is refused at its tenth digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool CheckSortCriteria(std::string_view text, std::vector<std::string> &entries) {
    entries.clear();
    if (text.empty() || text == "*") return true;
    // Entries are collected here and moved out only at the end, so a bad third entry does not
    // leave the first two with the caller.
    std::vector<std::string> found;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        if (std::count(entry.begin(), entry.end(), ':') != 1 || !(entry.starts_with('+') || entry.starts_with('-')))
            return false;
        found.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);  // a trailing comma leaves an empty entry, which fails
    }
    entries = std::move(found);
    return true;
}
