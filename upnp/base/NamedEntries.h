#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "upnp/base/TextCase.h"

namespace upnp {

// Lookups in a table of entries with a `name` (actions, arguments, state
// variables), ignoring case as those names are compared: where the first of
// that name stands, or it; none when absent.
template <typename Named>
[[nodiscard]] std::optional<std::size_t> indexByName(const std::vector<Named> &table, std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (equalsIgnoringCase(table[i].name, name)) return i;
    return std::nullopt;
}

template <typename Named>
[[nodiscard]] const Named *entryByName(const std::vector<Named> &table, std::string_view name) {
    const auto index = indexByName(table, name);
    return index ? &table[*index] : nullptr;
}

}  // namespace upnp
