#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace layering {

// What each folder may include besides itself; a folder with no row does not exist.
using DependencyTable = std::map<std::string, std::set<std::string>, std::less<>>;

struct ParsedTable {
    DependencyTable table;
    std::vector<std::string> errors;  // "<source>:<line>: what is wrong"
};

// Rows "folder: folder folder ..."; "#" starts a comment.
[[nodiscard]] ParsedTable parseDependencyFile(std::string_view text, std::string_view source);

// The markdown table "| folder | may include |" after the heading "### Layering".
[[nodiscard]] ParsedTable parseReadmeTable(std::string_view markdown, std::string_view source);

// One cycle of the table, its first folder repeated at the end; empty when there is none.
[[nodiscard]] std::vector<std::string> findCycle(const DependencyTable &table);

// The deepest folder of the table that holds the path (from the source root); empty if none.
[[nodiscard]] std::string folderOf(const DependencyTable &table, std::string_view path);

// Every quoted include of every .h and .cpp under the table's top folders that
// names no file under the root, or crosses an edge the table lacks; one line each.
[[nodiscard]] std::vector<std::string> checkIncludes(const std::filesystem::path &root, const DependencyTable &table);

}  // namespace layering
