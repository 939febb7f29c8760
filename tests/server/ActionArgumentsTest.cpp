/*
 * Pins down how text arguments of a request are read: unsigned numbers, sort criteria and the
 * browse flag. Two of the tests run tables of inputs with their expected results, and print the
 * input in quotes on failure so that blanks can be seen. Number reading tolerates trailing text,
 * while the other two readers reject input that does not fit as a whole.
 */
#include <gtest/gtest.h>

#include <limits>

#include "server/ActionArguments.h"

namespace {

TEST(ReadUnsigned32, ConvertsAsControlPointsMeetIt) {
    // Leading spaces and tabs are skipped and reading stops at the first character that is not a
    // digit, so "5 6" gives 5. A sign or a leading newline gives no value. 4294967295 is the
    // largest 32-bit value; one more gives no value instead of wrapping to 0.
    const struct {
        const char *text;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"0", 0u},
        {"5", 5u},
        {"  5", 5u},
        {"\t 5", 5u},
        {"5abc", 5u},
        {"5 6", 5u},
        {"4294967295", std::numeric_limits<std::uint32_t>::max()},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"abc", std::nullopt},
        {"\n5", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(ReadUnsigned32(c.text), c.expected) << '"' << c.text << '"';
}

TEST(CheckSortCriteria, AcceptsSignedPrefixedPropertiesOnly) {
    // An entry needs a sign and exactly one colon, though the names around it may be empty, as in
    // "+:". Empty text and a lone "*" are valid and give no entries. An empty entry between,
    // before or after commas makes the whole list invalid.
    const struct {
        const char *text;
        bool valid;
        std::vector<std::string> entries;
    } cases[] = {
        {"", true, {}},
        {"*", true, {}},
        {"+dc:title", true, {"+dc:title"}},
        {"+dc:title,-dc:date", true, {"+dc:title", "-dc:date"}},
        {"+:", true, {"+:"}},
        {"dc:title", false, {}},
        {"+res@size", false, {}},
        {"+upnp:x:y", false, {}},
        {"+dc:title,", false, {}},
        {",+dc:title", false, {}},
        {"+dc:title,,-dc:date", false, {}},
        {" +dc:title", false, {}},
        {"**", false, {}},
    };
    for (const auto &c : cases) {
        // Starts with an old entry to show that the list is replaced in every case, and is left
        // empty when the criteria are rejected.
        std::vector<std::string> entries{"left over"};
        EXPECT_EQ(CheckSortCriteria(c.text, entries), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(entries, c.entries) << '"' << c.text << '"';
    }
}

TEST(ReadBrowseFlag, TakesEitherFlagInAnyCase) {
    EXPECT_EQ(ReadBrowseFlag("BrowseMetadata"), BrowseFlag::Metadata);
    EXPECT_EQ(ReadBrowseFlag("browsemetadata"), BrowseFlag::Metadata);
    EXPECT_EQ(ReadBrowseFlag("BROWSEDIRECTCHILDREN"), BrowseFlag::DirectChildren);
    // Letter case is ignored, but a trailing blank is not.
    EXPECT_EQ(ReadBrowseFlag("BrowseDirectChildren "), std::nullopt);
    EXPECT_EQ(ReadBrowseFlag("Browse"), std::nullopt);
    EXPECT_EQ(ReadBrowseFlag(""), std::nullopt);
}

}  // namespace
