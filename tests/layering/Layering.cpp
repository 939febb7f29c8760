/*
 * Turns a table of allowed folder dependencies into checks on a source tree. Two parsers, one for
 * a plain text file and one for a markdown table, feed their rows through the same helper and then
 * check that every named folder has a row; problems are collected as text beside the table instead
 * of stopping the parse. The resulting table can be searched for a cycle or held against the
 * quoted includes found on disk. The line and word helpers return views into the caller's text, so
 * that text must outlive them.
 */
#include "tests/layering/Layering.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace layering {
namespace {

// Blank text is answered first, since substr would throw if given npos as its start. After that a
// last non-blank character is sure to exist.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Trimming before each step swallows runs of blanks, so " b  c" gives "b" and "c" with no empty
// words.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    while (!(text = trimmed(text)).empty()) {
        const auto end = std::min(text.find_first_of(" \t"), text.size());
        found.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return found;
}

// A newline ends a line instead of starting another, so "a\n\nb\n" gives "a", "" and "b". Empty
// lines are kept because the index of a line becomes its reported number.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        found.push_back(text.substr(0, end));
        // On a last line without a newline, end + 1 would lie past the text, and remove_prefix
        // must not go beyond the size.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return found;
}

// "<source>:<line>", the line counted from 1.
std::string position(std::string_view source, std::size_t lineIndex) {
    return std::string(source) + ":" + std::to_string(lineIndex + 1);
}

// Adds one row, or reports why it cannot. Without exactly one folder name nothing is added; a
// repeated folder or one that names itself is reported, but its dependencies still go into the
// table.
void addRow(ParsedTable &parsed, const std::string &where, std::string_view folder, std::string_view dependencies) {
    const auto folderWords = words(folder);
    if (folderWords.size() != 1) {
        parsed.errors.push_back(where + ": a row names one folder, not \"" + std::string(trimmed(folder)) + "\"");
        return;
    }
    // For a folder already present try_emplace returns the existing row, so the dependencies of a
    // second row are merged into the first.
    auto [row, added] = parsed.table.try_emplace(std::string(folderWords.front()));
    if (!added) parsed.errors.push_back(where + ": a second row for " + row->first);
    for (const std::string_view dependency : words(dependencies)) {
        if (dependency == row->first) parsed.errors.push_back(where + ": " + row->first + " names itself");
        row->second.emplace(dependency);
    }
}

// Must run after the last row is read, because a row may name a folder whose own row comes later.
// The table keeps no line numbers, so these errors carry just the source.
void checkDependenciesHaveRows(ParsedTable &parsed, std::string_view source) {
    for (const auto &[folder, dependencies] : parsed.table)
        for (const std::string &dependency : dependencies)
            if (!parsed.table.contains(dependency))
                parsed.errors.push_back(std::string(source) + ": " + folder + " may include " + dependency +
                                        ", which has no row");
}

// The path of a quoted include on the line, or empty.
std::string_view quotedInclude(std::string_view line) {
    line = trimmed(line);
    if (!line.starts_with('#')) return {};
    // Blanks are allowed before and after the "#", so "  #  include" is recognised as well.
    line = trimmed(line.substr(1));
    if (!line.starts_with("include")) return {};
    line = trimmed(line.substr(7));
    if (!line.starts_with('"')) return {};
    const auto end = line.find('"', 1);
    // A missing closing quote counts as no include.
    return end == std::string_view::npos ? std::string_view() : line.substr(1, end - 1);
}

// A file that cannot be opened reads as empty text.
std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ParsedTable parseDependencyFile(std::string_view text, std::string_view source) {
    ParsedTable parsed;
    const auto all = lines(text);
    for (std::size_t index = 0; index < all.size(); ++index) {
        // Without a "#" find returns npos and substr keeps the whole line. A line holding just a
        // comment becomes empty and is skipped, yet still counts towards the line numbers.
        const std::string_view line = trimmed(all[index].substr(0, all[index].find('#')));
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            parsed.errors.push_back(position(source, index) + ": no \":\" after the folder");
        else
            addRow(parsed, position(source, index), line.substr(0, colon), line.substr(colon + 1));
    }
    checkDependenciesHaveRows(parsed, source);
    return parsed;
}

ParsedTable parseReadmeTable(std::string_view markdown, std::string_view source) {
    ParsedTable parsed;
    const auto all = lines(markdown);
    // The trimmed line must equal the heading exactly, so a deeper or longer heading does not
    // match.
    const auto heading =
        std::find_if(all.begin(), all.end(), [](std::string_view line) { return trimmed(line) == "### Layering"; });
    if (heading == all.end()) {
        parsed.errors.push_back(std::string(source) + ": no \"### Layering\" heading");
        return parsed;
    }
    auto index = static_cast<std::size_t>(heading - all.begin()) + 1;
    // Prose between heading and table is skipped, but the next heading stops the search, so a
    // table of a later section is not taken for this one.
    while (index < all.size() && !trimmed(all[index]).starts_with('#') && !trimmed(all[index]).starts_with('|'))
        ++index;
    if (index == all.size() || !trimmed(all[index]).starts_with('|')) {
        parsed.errors.push_back(std::string(source) + ": no table under \"### Layering\"");
        return parsed;
    }
    // The header row and the separator row come first.
    for (index += 2; index < all.size() && trimmed(all[index]).starts_with('|'); ++index) {
        const std::string_view row = trimmed(all[index]).substr(1);
        const auto bar = row.find('|');
        const std::string_view rest = bar == std::string_view::npos ? std::string_view() : trimmed(row.substr(bar + 1));
        // The rest of the row after the first cell must hold a single bar, at its end. "| a | b |"
        // leaves "b |" and passes, "| b | |" leaves "|" and means no dependencies, while "| a | b
        // | c |" leaves "b | c |" and "| a b |" leaves nothing, so both are reported.
        if (!rest.ends_with('|') || rest.find('|') != rest.size() - 1) {
            parsed.errors.push_back(position(source, index) + ": a row has two cells");
            continue;
        }
        addRow(parsed, position(source, index), row.substr(0, bar), rest.substr(0, rest.size() - 1));
    }
    checkDependenciesHaveRows(parsed, source);
    return parsed;
}

// Walks the table depth first. A folder is OnPath while its dependencies are being visited and
// Done once they proved free of cycles, so meeting an OnPath folder again closes a cycle and a
// Done one need not be walked twice.
std::vector<std::string> findCycle(const DependencyTable &table) {
    enum class Mark { OnPath, Done };
    // The keys are views of strings owned by the table, which does not change during the walk.
    std::map<std::string_view, Mark> marks;
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    const std::function<bool(const std::string &)> visit = [&](const std::string &folder) {
        if (const auto mark = marks.find(folder); mark != marks.end()) {
            if (mark->second == Mark::Done) return false;
            // Drops the folders that merely lead to the cycle: with a -> b -> c -> b the path is
            // a, b, c and the result b, c, b.
            cycle.assign(std::find(path.begin(), path.end(), folder), path.end());
            cycle.push_back(folder);
            return true;
        }
        marks.emplace(folder, Mark::OnPath);
        path.push_back(folder);
        // A dependency without a row is a leaf here; the parsers report it.
        if (const auto row = table.find(folder); row != table.end())
            for (const std::string &dependency : row->second)
                if (visit(dependency)) return true;
        path.pop_back();
        marks[folder] = Mark::Done;
        return false;
    };
    // Starting from each row reaches parts of the table that are not connected. The loop has to
    // end at the first cycle, because path is not unwound when visit returns true.
    for (const auto &row : table)
        if (visit(row.first)) break;
    return cycle;
}

std::string folderOf(const DependencyTable &table, std::string_view path) {
    std::string deepest;
    for (const auto &row : table) {
        const std::string &folder = row.first;
        // The character after the folder name must be a slash, so "low" does not claim
        // "lowest/X.h"; the size test keeps that index inside the path. The longest match wins, so
        // "low/sub/S.h" belongs to "low/sub" even if "low" has a row too.
        if (folder.size() > deepest.size() && path.size() > folder.size() && path.starts_with(folder) &&
            path[folder.size()] == '/')
            deepest = folder;
    }
    return deepest;
}

std::vector<std::string> checkIncludes(const std::filesystem::path &root, const DependencyTable &table) {
    std::set<std::string> topFolders;
    // Reduces "low/sub" to "low", so the walk also finds files lying beside a listed subfolder, in
    // no folder of the table.
    for (const auto &row : table) topFolders.insert(row.first.substr(0, row.first.find('/')));
    std::vector<std::string> files;
    for (const std::string &top : topFolders) {
        // Iterating over a directory that does not exist would throw.
        if (!std::filesystem::is_directory(root / top)) continue;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root / top)) {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp"))
                files.push_back(entry.path().lexically_relative(root).generic_string());
        }
    }
    // Directory iteration has no specified order; sorting keeps the report the same from run to
    // run.
    std::sort(files.begin(), files.end());

    std::vector<std::string> errors;
    for (const std::string &file : files) {
        const std::string from = folderOf(table, file);
        if (from.empty()) {
            errors.push_back(file + ": in no folder of the table");
            continue;
        }
        const std::string text = readFile(root / file);
        // The lines are views into text, which has to stay alive through the loop.
        const auto all = lines(text);
        for (std::size_t index = 0; index < all.size(); ++index) {
            const std::string_view include = quotedInclude(all[index]);
            // Forms compiled by uic (ui_*.h) exist only in the build tree.
            if (include.empty() || std::filesystem::path(include).filename().string().starts_with("ui_")) continue;
            const std::string where = position(file, index) + ": #include \"" + std::string(include) + "\": ";
            const std::string to = folderOf(table, include);
            // An include gets at most one error, and a missing file is reported before any
            // question of folders. Paths are resolved from the root, not from the including file's
            // folder. Looking up the row of from cannot throw, since folderOf took that name from
            // this table.
            if (!std::filesystem::is_regular_file(root / include))
                errors.push_back(where + "no such file under the source root");
            else if (to.empty())
                errors.push_back(where + "in no folder of the table");
            else if (to != from && !table.at(from).contains(to))
                errors.push_back(where + from + " -> " + to + " is not an allowed dependency");
        }
    }
    return errors;
}

}  // namespace layering
