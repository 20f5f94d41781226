#pragma once
// Inflated package parts kept for a book's lifetime within a budget of bytes, so that reading a
// sheet again (under another header row, by name after by position) skips its inflation. The
// parts read last are kept; a part larger than the whole budget is never kept. A book may be read
// from several threads at once: the lock covers the list only, never a read.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.hpp"
#include "sheetreader/core/cells.hpp"

namespace tavro::sheetreader::core {

// One part's bytes and what owns them.
struct HeldPart {
    std::shared_ptr<const void> owner;
    Bytes bytes;
};

// What a book keeps of its parts at most.
inline constexpr size_t PART_CACHE_BYTES = size_t{256} << 20;

class PartCache {
public:
    explicit PartCache(size_t budget = PART_CACHE_BYTES) : budget_(budget) {}
    PartCache(const PartCache&) = delete;
    PartCache& operator=(const PartCache&) = delete;

    // The part named `name`: the one kept, or what `read` gives (a Result<std::optional<HeldPart>>,
    // none for a part the package lacks), kept when it fits. Failures are not kept.
    template <class Read>
    Result<std::optional<HeldPart>> get(const std::string& name, Read&& read) {
        if (auto kept = find(name)) return kept;
        Result<std::optional<HeldPart>> part = read();
        if (part && *part) keep(name, **part);
        return part;
    }

private:
    std::optional<HeldPart> find(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->first == name) {
                kept_.splice(kept_.begin(), kept_, it);  // the most recently read comes first
                return kept_.front().second;
            }
        return std::nullopt;
    }
    void keep(const std::string& name, const HeldPart& part) {
        if (part.bytes.size() > budget_) return;
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& k : kept_)
            if (k.first == name) return;  // another thread read it meanwhile
        kept_.emplace_front(name, part);
        used_ += part.bytes.size();
        while (used_ > budget_) {
            used_ -= kept_.back().second.bytes.size();
            kept_.pop_back();
        }
    }

    const size_t budget_;
    size_t used_ = 0;
    std::mutex mu_;
    std::list<std::pair<std::string, HeldPart>> kept_;
};

}  // namespace tavro::sheetreader::core
