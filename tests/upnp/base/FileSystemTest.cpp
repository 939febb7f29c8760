/*
 * Checks file queries against a real directory tree and path functions on plain text. The fixture
 * builds a fresh tree for each test and removes it afterwards, so the expected sizes and counts
 * depend on exactly what SetUp creates. The path tests touch no disk and need no fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "upnp/base/FileSystem.h"

using namespace upnp;

namespace {

class TempDirectory : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs that overlap in time out of each other's
        // directories.
        root_ = std::filesystem::temp_directory_path() /
                ("upnp-fs-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_ / "sub");
        // The temporary stream closes at the end of the statement, so all five bytes are on disk
        // before a test asks for the size.
        std::ofstream(root_ / "Halvern Stream.wav") << "12345";
        std::ofstream(root_ / "caf\xC3\xA9.mp3");
    }
    void TearDown() override {
        std::error_code ignored;  // leftovers in the temp directory harm nobody
        std::filesystem::remove_all(root_, ignored);
    }
    [[nodiscard]] std::string path(const char *name) const { return (root_ / name).string(); }

    std::filesystem::path root_;
};

}  // namespace

TEST_F(TempDirectory, FileInformation) {
    FileInfo info;
    ASSERT_EQ(getFileInfo(path("Halvern Stream.wav"), info), kSuccess);
    EXPECT_EQ(info.type, FileType::Regular);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.modificationTime, std::filesystem::last_write_time(root_ / "Halvern Stream.wav"));

    ASSERT_EQ(getFileInfo(path("sub"), info), kSuccess);
    EXPECT_EQ(info.type, FileType::Directory);
    EXPECT_EQ(info.size, 0u);

    ASSERT_EQ(getFileInfo("/dev/null", info), kSuccess);
    EXPECT_EQ(info.type, FileType::Other);

    EXPECT_EQ(getFileInfo(path("missing"), info), kErrorNoSuchItem);
    // A path that leads through a regular file is a general failure, not a missing item.
    EXPECT_EQ(getFileInfo(path("Halvern Stream.wav/below"), info), kFailure);
}

TEST_F(TempDirectory, ListsAndCountsEntries) {
    std::vector<std::string> names;
    ASSERT_EQ(listDirectory(root_.string(), names), kSuccess);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Halvern Stream.wav", "caf\xC3\xA9.mp3", "sub"}));
    std::uint64_t count = 0;
    ASSERT_EQ(countDirectoryEntries(root_.string(), count), kSuccess);
    EXPECT_EQ(count, 3u);

    // The vector still holds three names here, so an empty result shows that a listing replaces
    // old contents.
    ASSERT_EQ(listDirectory(path("sub"), names), kSuccess);
    EXPECT_TRUE(names.empty());

    // Failed calls must leave their outputs alone: "kept" and the count of 3 survive all three
    // errors.
    names = {"kept"};
    EXPECT_EQ(listDirectory(path("missing"), names), kErrorNoSuchItem);
    EXPECT_EQ(countDirectoryEntries(path("missing"), count), kErrorNoSuchItem);
    EXPECT_EQ(listDirectory(path("Halvern Stream.wav"), names), kFailure);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(count, 3u);
}

TEST(PathText, JoinBaseAndDirectoryName) {
    // One slash joins the parts whichever side already has it, and an empty directory adds none.
    EXPECT_EQ(joinPath(".", "Halvern Stream.wav"), "./Halvern Stream.wav");
    EXPECT_EQ(joinPath("./", "a"), "./a");
    EXPECT_EQ(joinPath("dir", "/a"), "dir/a");
    EXPECT_EQ(joinPath("/", "a"), "/a");
    EXPECT_EQ(joinPath("", "a"), "a");
    EXPECT_EQ(joinPath("dir", ""), "dir/");

    struct Case {
        const char *path, *base, *directory;
    };
    // A trailing slash leaves the base name empty, and the root keeps its slash as directory.
    const Case cases[] = {
        {"./Halvern Stream.wav", "Halvern Stream.wav", "."},
        {"./D/E", "E", "./D"},
        {"name", "name", ""},
        {"/name", "name", "/"},
        {"dir/", "", "dir"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(directoryName(c.path), c.directory) << c.path;
    }
}
