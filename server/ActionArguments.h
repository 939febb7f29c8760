#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The argument checks of Browse and Search, as control points meet them.

enum class BrowseFlag { Metadata, DirectChildren };

// "BrowseMetadata" or "BrowseDirectChildren", ignoring case.
[[nodiscard]] std::optional<BrowseFlag> ReadBrowseFlag(std::string_view text);

// Decimal digits after any leading spaces and tabs, whatever follows them;
// at least one digit, no sign, at most 4294967295.
[[nodiscard]] std::optional<std::uint32_t> ReadUnsigned32(std::string_view text);

// Empty or "*": valid, no entries. Otherwise comma-separated entries, each
// with a leading '+' or '-' and exactly one ':' ("+dc:title,-dc:date").
// False at the first entry that is not; entries then holds nothing.
[[nodiscard]] bool CheckSortCriteria(std::string_view text, std::vector<std::string> &entries);
