/*
 * Wraps std::filesystem so that its errors come back as a Result instead of an exception, and
 * takes paths apart and together as text. Both listing functions run through forEachEntry, and
 * they and getFileInfo write their output parameter only on success. The path functions work on
 * the characters alone and do not touch the disk.
 */
#include "upnp/base/FileSystem.h"

#include <system_error>

namespace upnp {
namespace {

// Call it only with an error set: a clear code would give kFailure too.
Result resultOf(const std::error_code &error) {
    return error == std::errc::no_such_file_or_directory ? kErrorNoSuchItem : kFailure;
}

// Walks the entries, stopping at the first error; onEntry gets each name.
template <typename OnEntry>
Result forEachEntry(const std::string &path, OnEntry onEntry) {
    std::error_code error;
    std::filesystem::directory_iterator entry(path, error);
    // increment(error) reports a failure through error instead of throwing. Both a failure and the
    // last entry end the loop, so error has to be looked at afterwards to tell them apart.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        onEntry(entry->path().filename().string());
    }
    return error ? resultOf(error) : kSuccess;
}

}  // namespace

Result getFileInfo(const std::string &path, FileInfo &info) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        return resultOf(error);
    }
    FileInfo result;
    result.type = std::filesystem::is_regular_file(status) ? FileType::Regular
                  : std::filesystem::is_directory(status)  ? FileType::Directory
                                                           : FileType::Other;
    // Asked only for regular files, because the size of a directory depends on the system or is an
    // error.
    if (result.type == FileType::Regular) {
        result.size = std::filesystem::file_size(path, error);
        if (error) {
            return resultOf(error);
        }
    }
    result.modificationTime = std::filesystem::last_write_time(path, error);
    if (error) {
        return resultOf(error);
    }
    info = result;
    return kSuccess;
}

Result listDirectory(const std::string &path, std::vector<std::string> &names) {
    // Gathered aside, so an error halfway leaves the caller's names as they were.
    std::vector<std::string> listed;
    const Result result = forEachEntry(path, [&listed](std::string name) { listed.push_back(std::move(name)); });
    if (succeeded(result)) {
        names = std::move(listed);
    }
    return result;
}

Result countDirectoryEntries(const std::string &path, std::uint64_t &count) {
    std::uint64_t counted = 0;
    const Result result = forEachEntry(path, [&counted](const std::string &) { ++counted; });
    if (succeeded(result)) {
        count = counted;
    }
    return result;
}

std::string joinPath(std::string_view directory, std::string_view name) {
    if (directory.empty()) {
        return std::string(name);
    }
    std::string path(directory);
    if (!path.ends_with(kPathSeparator)) {
        path += kPathSeparator;
    }
    // "/media/" and "/a.mp3" give "/media/a.mp3": the directory's separator is kept and the name's
    // is removed.
    if (name.starts_with(kPathSeparator)) {
        name.remove_prefix(1);
    }
    path += name;
    return path;
}

std::string_view baseName(std::string_view path) {
    const auto separator = path.rfind(kPathSeparator);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view directoryName(std::string_view path) {
    const auto separator = path.rfind(kPathSeparator);
    if (separator == std::string_view::npos) {
        return {};
    }
    // For "/name" the separator is at 0, and cutting before it would give "", the result for a
    // path without a directory. So the root keeps its "/", while "/a/b" gives "/a".
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

}  // namespace upnp
