// Which item of our own server's root the controller takes for the live
// stream, and what it prints while choosing.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/InsertionOrderedMap.h"
#include "controller/VadMediaController.h"
#include "tests/support/StdoutCapture.h"

namespace {

// Checks the ordered map that holds the item table, then the static chooser that reads it, with no
// controller object or network involved. Each ChoiceCase becomes a table through put(), and both
// the returned id and the printed listing are compared. The listing depends on the map's order, so
// the map is tested first.
constexpr const char *kHeading = " getOurPlaceholderFile()  Select one of the following:\n";

// Replacing "b" keeps its first place with the new value "3", and "B" is a separate key because
// case counts.
TEST(InsertionOrderedMap, KeepsFirstPutOrderAndReplacesInPlace) {
    InsertionOrderedMap<std::string> map;
    map.put("b", "1");
    map.put("a", "2");
    map.put("b", "3");
    map.put("B", "4");
    std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"b", "3"}, {"a", "2"}, {"B", "4"}}));
    EXPECT_TRUE(map.erase("a"));
    EXPECT_FALSE(map.erase("a"));
    ASSERT_NE(map.find("B"), nullptr);
    EXPECT_EQ(*map.find("B"), "4");
    EXPECT_EQ(map.find("a"), nullptr);
    EXPECT_EQ(map.size(), 2u);
}

struct ChoiceCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> items;  // id, title
    // No value means that nothing matched; an empty string is a valid id, as EmptyIdIsGiven shows.
    std::optional<std::string> chosen;
    std::string printed;  // after the heading
};

// GoogleTest finds this by its name and shows the case's name instead of its raw content.
void PrintTo(const ChoiceCase &c, std::ostream *out) { *out << c.name; }

class PlaceholderChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PlaceholderChoice, ListsUpToTheLiveItem) {
    const ChoiceCase &c = GetParam();
    VAD_MediaController::ItemTable table;
    for (const auto &[id, title] : c.items) table.put(id, title);
    StdoutCapture output;
    EXPECT_EQ(VAD_MediaController::getOurPlaceholderFile(table), c.chosen);
    EXPECT_EQ(output.finish(), kHeading + c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PlaceholderChoice,
    ::testing::Values(
        ChoiceCase{"Empty", {}, std::nullopt, "None available\n"},
        ChoiceCase{"LiveLast",
                   {{"a", "A"}, {"b", "B"}, {"0/Halvern Stream.wav", "Halvern Stream"}},
                   "0/Halvern Stream.wav",
                   "1)\tA (a)\n2)\tB (b)\n3)\tHalvern Stream (0/Halvern Stream.wav)\n"},
        ChoiceCase{"LiveFirst", {{"live", "Halvern Stream"}, {"a", "A"}}, "live", "1)\tHalvern Stream (live)\n"},
        ChoiceCase{"CaseAndBlankDiffer",
                   {{"x", "halvern stream"}, {"y", "Halvern Stream "}, {"z", "HALVERN STREAM"}},
                   std::nullopt,
                   "1)\thalvern stream (x)\n2)\tHalvern Stream  (y)\n3)\tHALVERN STREAM (z)\n"},
        ChoiceCase{"EmptyIdIsGiven", {{"", "Halvern Stream"}}, "", "1)\tHalvern Stream ()\n"}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

}  // namespace
