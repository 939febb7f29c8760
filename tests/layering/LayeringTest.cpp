/*
 * Tests the layering checker on small made-up inputs, then turns it on the project's own sources.
 * The first tests compare parsed tables, error texts, cycles and include reports with exact
 * expectations. The last three read the real table file: it must have no cycle, README.md must
 * hold the same rows, and the includes in the tree must follow it. Failure messages join the
 * collected errors, so one run shows all of them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/layering/Layering.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace layering;

// Relative to the source root; it serves both for opening the file and for naming it in messages.
const std::string kTableFile = "tests/layering/allowed-dependencies.txt";

// A missing file reads as empty text, which allowedDependencies catches with its check for an
// empty table.
std::string readSource(const std::string &path) {
    std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string> &lines, std::string_view separator = "\n") {
    std::string text;
    // The separator is added once the result is no longer empty, so none comes before the first
    // line.
    for (const std::string &line : lines) text += (text.empty() ? "" : std::string(separator)) + line;
    return text;
}

// Uses EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand
// in a function that returns a table. Callers therefore go on with whatever was parsed.
DependencyTable allowedDependencies() {
    const ParsedTable parsed = parseDependencyFile(readSource(kTableFile), kTableFile);
    EXPECT_TRUE(parsed.errors.empty()) << joined(parsed.errors);
    EXPECT_FALSE(parsed.table.empty()) << kTableFile << " is missing or empty";
    return parsed.table;
}

TEST(LayeringTable, ReadsRowsAndNamesWhatIsWrong) {
    struct Case {
        std::string text;
        DependencyTable table;
        std::vector<std::string> errors;
    };
    // The cases also fix what stays in the table after an error: a line without a colon or with
    // two folder names leaves no row, whereas a duplicate, a self-reference or an unknown
    // dependency is reported and kept.
    const std::vector<Case> cases{
        {"# why\na: b c  # note\n\nb:\nc: b\n", {{"a", {"b", "c"}}, {"b", {}}, {"c", {"b"}}}, {}},
        {"a\n", {}, {"t:1: no \":\" after the folder"}},
        {"a b: \n", {}, {"t:1: a row names one folder, not \"a b\""}},
        {"a:\na: \n", {{"a", {}}}, {"t:2: a second row for a"}},
        {"a: a\n", {{"a", {"a"}}}, {"t:1: a names itself"}},
        {"a: b\n", {{"a", {"b"}}}, {"t: a may include b, which has no row"}},
    };
    for (const Case &c : cases) {
        const ParsedTable parsed = parseDependencyFile(c.text, "t");
        EXPECT_EQ(parsed.table, c.table) << c.text;
        EXPECT_EQ(parsed.errors, c.errors) << c.text;
    }
}

TEST(LayeringTable, ReadsTheTableUnderItsReadmeHeading) {
    // Tables before and after the wanted section act as decoys; reading rows from either would
    // change the parsed result or add errors.
    const std::string before = "## Layout\n\n| folder | what it holds |\n|---|---|\n| `a/` | things |\n\n";
    const std::string after = "\n## Next\n\n| x | y |\n|---|---|\n| b | c |\n";
    const ParsedTable parsed = parseReadmeTable(
        before + "### Layering\n\nWhat may include what.\n\n| folder | may include |\n|---|---|\n| a | b |\n| b | |\n" +
            after,
        "R");
    EXPECT_TRUE(parsed.errors.empty()) << joined(parsed.errors);
    // The row "| b | |" has an empty second cell, which is a valid row with no dependencies.
    EXPECT_EQ(parsed.table, (DependencyTable{{"a", {"b"}}, {"b", {}}}));

    const std::vector<std::pair<std::string, std::string>> faults{
        {before + after, "R: no \"### Layering\" heading"},
        {"### Layering\n\ntext\n" + after, "R: no table under \"### Layering\""},
        {"### Layering\n| folder | may include |\n|---|---|\n| a | b | c |\n", "R:4: a row has two cells"},
        {"### Layering\n| folder | may include |\n|---|---|\n| a b |\n", "R:4: a row has two cells"},
    };
    for (const auto &[markdown, error] : faults)
        EXPECT_EQ(parseReadmeTable(markdown, "R").errors, std::vector<std::string>{error}) << markdown;
}

TEST(LayeringTable, FindsACycle) {
    // In order: two ways to the same folder, which is no cycle; a cycle through all three; one
    // reached through a, which must not appear in the result; and a folder that depends on itself.
    const std::vector<std::pair<DependencyTable, std::vector<std::string>>> cases{
        {{{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}}, {}},
        {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, {"a", "b", "c", "a"}},
        {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}}, {"b", "c", "b"}},
        {{{"a", {"a"}}}, {"a", "a"}},
    };
    for (const auto &[table, cycle] : cases) EXPECT_EQ(findCycle(table), cycle) << joined(cycle, " -> ");
}

TEST(LayeringTree, ReportsEveryIncludeTheTableDoesNotAllow) {
    const testsupport::TemporaryDirectory root;
    ASSERT_TRUE(root.created());
    // In high/A.cpp the first three lines must pass in silence: an angle-bracket include, a ui_
    // form that does not exist on disk, and an oddly spaced include of an allowed folder. The next
    // three each break a different rule.
    const std::vector<std::pair<std::string, std::string>> files{
        {"high/A.cpp",
         "#include <vector>\n"
         "#include \"high/ui_Form.h\"\n"
         "  #  include \"low/L.h\"\n"
         "#include \"low/sub/S.h\"\n"
         "#include \"low/Missing.h\"\n"
         "#include \"lowest/X.h\"\n"},
        {"low/L.h", "#include \"high/A.h\"\n"},
        {"low/sub/S.h", "#include \"low/L.h\"\n"},
        {"high/A.h", ""},
        {"lowest/X.h", ""},
        {"deep/Top.h", ""},
        {"deep/sub/D.h", "#include \"deep/Top.h\"\n"},
    };
    for (const auto &[name, text] : files) {
        std::filesystem::create_directories(std::filesystem::path(root.file(name)).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the check reads it.
        std::ofstream(root.file(name)) << text;
    }
    // "deep" has no row of its own, but "deep/sub" causes all of deep to be walked, which brings
    // up deep/Top.h. "lowest" is in no row, so its files are not walked and it shows up just as
    // the target of an include.
    const DependencyTable table{{"high", {"low"}}, {"low", {}}, {"low/sub", {"low"}}, {"deep/sub", {}}};

    // Errors come sorted by file and then by line. Being allowed "low" does not give "high" access
    // to "low/sub", because the deeper folder has its own row.
    EXPECT_EQ(checkIncludes(root.file(""), table),
              (std::vector<std::string>{
                  "deep/Top.h: in no folder of the table",
                  "deep/sub/D.h:1: #include \"deep/Top.h\": in no folder of the table",
                  "high/A.cpp:4: #include \"low/sub/S.h\": high -> low/sub is not an allowed dependency",
                  "high/A.cpp:5: #include \"low/Missing.h\": no such file under the source root",
                  "high/A.cpp:6: #include \"lowest/X.h\": in no folder of the table",
                  "low/L.h:1: #include \"high/A.h\": low -> high is not an allowed dependency",
              }));
}

TEST(Layering, TheTableHasNoCycle) {
    const std::vector<std::string> cycle = findCycle(allowedDependencies());
    EXPECT_TRUE(cycle.empty()) << kTableFile << " has a cycle: " << joined(cycle, " -> ");
}

TEST(Layering, ReadmeHoldsTheSameTable) {
    const DependencyTable allowed = allowedDependencies();
    const ParsedTable readme = parseReadmeTable(readSource("README.md"), "README.md");
    ASSERT_TRUE(readme.errors.empty()) << joined(readme.errors);
    std::vector<std::string> differences;
    // Shows a row as quoted text, so a folder with no dependencies reads "" and differs from one
    // with no row. The names come from a set and are therefore sorted, so their order in either
    // document does not matter.
    const auto row = [](const DependencyTable &table, const std::string &folder) {
        const auto found = table.find(folder);
        if (found == table.end()) return std::string("(no row)");
        std::vector<std::string> dependencies(found->second.begin(), found->second.end());
        return "\"" + joined(dependencies, " ") + "\"";
    };
    // The union of both tables' folders, so a row missing on either side is found.
    std::set<std::string> folders;
    for (const auto *table : {&allowed, &readme.table})
        for (const auto &entry : *table) folders.insert(entry.first);
    for (const std::string &folder : folders)
        if (row(allowed, folder) != row(readme.table, folder))
            differences.push_back(folder + ": " + kTableFile + " " + row(allowed, folder) + ", README.md " +
                                  row(readme.table, folder));
    EXPECT_TRUE(differences.empty()) << "README.md's Layering table differs:\n" << joined(differences);
}

// Walks the real source tree, so a new include between folders fails here until the table allows
// it.
TEST(Layering, EveryIncludeFollowsTheTable) {
    const std::vector<std::string> errors = checkIncludes(VELTRANE_SOURCE_DIR, allowedDependencies());
    EXPECT_TRUE(errors.empty()) << joined(errors) << "\nA new edge goes into " << kTableFile
                                << " and README.md's Layering table, and only the right way (no cycle).";
}

}  // namespace
