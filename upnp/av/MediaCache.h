#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace upnp {

// Lists kept by text key with a time stamp, shared with readers: a list is
// never changed once put, so a reader keeps using the one it got while a
// newer one replaces it. Each get and put takes the cache's own mutex; the
// later of two puts for a key wins.
template <typename T, typename TimeStamp = std::filesystem::file_time_type>
class MediaCache {
public:
    using List = std::shared_ptr<const std::vector<T>>;

    struct Entry {
        List list;
        TimeStamp timeStamp;
    };

    [[nodiscard]] std::optional<Entry> get(const std::string &key) const {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        return found == entries_.end() ? std::nullopt : std::optional<Entry>(found->second);
    }

    void put(const std::string &key, std::vector<T> list, TimeStamp timeStamp) {
        Entry entry{std::make_shared<const std::vector<T>>(std::move(list)), timeStamp};
        {
            const std::lock_guard lock(mutex_);
            std::swap(entries_[key], entry);
        }
        // entry now holds the replaced list: freed, if no reader has it, outside the lock
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace upnp
