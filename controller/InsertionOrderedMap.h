#pragma once

#include <string>
#include <utility>
#include <vector>

// A small map from text to Value that keeps its entries in the order they
// were first put: putting a key again replaces its value in place. Keys are
// compared byte for byte. Meant for a handful of entries (renderers, the
// items of one container), so lookups are linear.
template <typename Value>
class InsertionOrderedMap {
public:
    using Entry = std::pair<std::string, Value>;

    void put(const std::string &key, Value value) {
        for (Entry &entry : entries_) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(key, std::move(value));
    }

    // Whether the key was there.
    bool erase(const std::string &key) {
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->first == key) {
                entries_.erase(entry);
                return true;
            }
        }
        return false;
    }

    // Null when absent; valid until the map changes.
    [[nodiscard]] const Value *find(const std::string &key) const {
        for (const Entry &entry : entries_)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }

    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] auto begin() const { return entries_.begin(); }
    [[nodiscard]] auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};
