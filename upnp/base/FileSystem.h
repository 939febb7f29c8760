#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/base/Result.h"

namespace upnp {

inline constexpr char kPathSeparator = '/';

enum class FileType { Regular, Directory, Other };

struct FileInfo {
    FileType type = FileType::Other;
    std::uint64_t size = 0;  // bytes; 0 for anything but a regular file
    std::filesystem::file_time_type modificationTime;
};

// Symbolic links are followed. kErrorNoSuchItem when the path does not
// exist, kFailure when it cannot be read.
[[nodiscard]] Result getFileInfo(const std::string &path, FileInfo &info);

// Entry names (without "." and "..") in the order the system lists them.
[[nodiscard]] Result listDirectory(const std::string &path, std::vector<std::string> &names);
[[nodiscard]] Result countDirectoryEntries(const std::string &path, std::uint64_t &count);

// "dir" + "/" + "name", with one separator even when dir ends in one or name
// starts with one; an empty dir gives name.
[[nodiscard]] std::string joinPath(std::string_view directory, std::string_view name);
// The part after the last separator ("" for a path ending in one).
[[nodiscard]] std::string_view baseName(std::string_view path);
// The part before the last separator: "" without one, "/" for "/name".
[[nodiscard]] std::string_view directoryName(std::string_view path);

}  // namespace upnp
