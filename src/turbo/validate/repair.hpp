#pragma once
// Planned repairs: conservative byte edits of one part each. An element is removed or one
// attribute value replaced; nothing is added, reordered or reformatted. Elements are found as
// XML (any prefix bound to their namespace, either quote, any white space), and attribute values
// are compared unescaped.
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "turbo/structural/xml_syntax.hpp"
#include "turbo/validate/report.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::validate {

// An allocator whose value-initialisation leaves elements as they are: a buffer resized to a
// part's size before the decompressor writes every byte of it is not cleared first (for a large
// worksheet, a pass over tens of megabytes on the way to every check).
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

// The decompressed bytes of one part: a vector of their own, or the buffer a streamed
// decompression filled (adopted as it stands, not copied). Read as a contiguous range; an edit
// goes through edit(), which gives an adopted buffer a vector first.
class PartBytes {
public:
    using Vector = std::vector<uint8_t, UninitAllocator<uint8_t>>;

    PartBytes() = default;
    PartBytes(Vector bytes) : vec_(std::move(bytes)) {}
    template <class It>
    PartBytes(It first, It last) : vec_(first, last) {}
    explicit PartBytes(zipmin::RawBuffer raw) : raw_(std::move(raw)), adopted_(true) {}
    PartBytes(const PartBytes& other) : vec_(other.begin(), other.end()) {}
    PartBytes(PartBytes&& other) noexcept
        : vec_(std::move(other.vec_)), raw_(std::move(other.raw_)), adopted_(std::exchange(other.adopted_, false)) {}
    PartBytes& operator=(const PartBytes& other) {
        if (this != &other) *this = PartBytes(other);
        return *this;
    }
    PartBytes& operator=(PartBytes&& other) noexcept {
        vec_ = std::move(other.vec_);
        raw_ = std::move(other.raw_);
        adopted_ = std::exchange(other.adopted_, false);
        return *this;
    }

    const uint8_t* data() const { return adopted_ ? raw_.bytes().data() : vec_.data(); }
    size_t size() const { return adopted_ ? raw_.size() : vec_.size(); }
    bool empty() const { return size() == 0; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    uint8_t operator[](size_t i) const { return data()[i]; }

    Vector& edit() {
        if (adopted_) {
            const Bytes b = raw_.bytes();
            vec_.assign(b.begin(), b.end());
            raw_ = zipmin::RawBuffer();
            adopted_ = false;
        }
        return vec_;
    }

private:
    Vector vec_;
    zipmin::RawBuffer raw_;
    bool adopted_ = false;
};

// Decompressed XML parts by entry name (ordered, so every walk is the same on every run).
using PartsMap = std::map<std::string, PartBytes>;

namespace repair {

enum class FixKind : uint8_t {
    DropFirst,  // remove the first matching element
    DropLast,   // remove the last matching element
    DropBlank,  // remove every element of that name whose `attr` is absent or blank
    SetAttr,    // in the first matching element, replace the value of `set_attr` by `value`
    RenameEntry,  // the archive entry `part` is written under the name `value` (no part changes)
    EntryCrc,     // the archive entry `part` is copied with the CRC-32 `value` (8 hex digits)
};

// An attribute condition of a target: the unescaped value must equal `value`; an absent `value`
// asks for the attribute to be absent.
struct AttrIs {
    std::string name;
    std::optional<std::string> value;
};

struct Fix {
    FixKind kind = FixKind::DropFirst;
    structural::Ns ns = structural::Ns::Main;  // the namespace of `tag`
    std::string tag;                           // local name of the target element
    std::vector<AttrIs> match;                 // every condition must hold (DropBlank: ignored)
    std::string attr;                          // DropBlank: the attribute that must not be blank
    std::string set_attr;                      // SetAttr: the attribute replaced
    std::string value;                         // SetAttr: its new value (written escaped)
    // The element holding the targets, when a removal may leave it without children it must have
    // (`cols`, `mergeCells`, `dataValidations`): emptied, it goes too; otherwise its `count`
    // attribute is set to the children left.
    std::string container;

    std::string part;         // the part changed (a key of the parts map)
    std::string description;  // what the fix does
    Severity severity = Severity::Warning;
    FindingCode code = FindingCode::FeaturePresent;

    // Performs the fix on `parts` and says what happened.
    RepairAction apply(PartsMap& parts) const;
};

// A short text for an action: the bytes as UTF-8 (invalid sequences replaced), cut to 80
// characters with "…" after a longer one.
std::string snippet(Bytes bytes);

}  // namespace repair
}  // namespace tavro::turbo::validate
