/*
 * Takes ownership of C structures from an Arrow producer and reads their slots in place.
 * import_stream drains a stream into owning wrappers, whose destructors call the producer's
 * release callbacks. ArrayView::make parses the schema's format text into a kind, checks the
 * buffers that kind needs and keeps pointers to the array and the format. The slot readers then
 * choose the element type by that kind and add the array's offset to each index. Since views own
 * none of this memory, the wrappers must outlive them and stay where they are.
 */
#include "arrow/import.hpp"

#include <charconv>
#include <limits>
#include <cstring>
#include <utility>

namespace tavro::arrow {

// A shallow copy followed by clearing the source's release is how the Arrow interface moves a
// structure. The callback later receives the address of the copy, which works because private_data
// was copied along.
ImportedSchema::ImportedSchema(ArrowSchema* from) : s_(*from) { from->release = nullptr; }
ImportedSchema::ImportedSchema(ImportedSchema&& o) noexcept : s_(o.s_) { o.s_.release = nullptr; }
ImportedSchema& ImportedSchema::operator=(ImportedSchema&& o) noexcept {
    // Without this test, self-assignment would release the structure and then keep its dangling
    // pointers.
    if (this != &o) {
        if (s_.release) s_.release(&s_);
        s_ = o.s_;
        o.s_.release = nullptr;
    }
    return *this;
}
ImportedSchema::~ImportedSchema() {
    if (s_.release) s_.release(&s_);
}

ImportedArray::ImportedArray(ArrowArray* from) : a_(*from) { from->release = nullptr; }
ImportedArray::ImportedArray(ImportedArray&& o) noexcept : a_(o.a_) { o.a_.release = nullptr; }
// Releases the array held so far before taking the new one. Views made on either wrapper's array
// must not be used afterwards, as they point at the structure inside the wrapper.
ImportedArray& ImportedArray::operator=(ImportedArray&& o) noexcept {
    if (this != &o) {
        if (a_.release) a_.release(&a_);
        a_ = o.a_;
        o.a_.release = nullptr;
    }
    return *this;
}
ImportedArray::~ImportedArray() {
    if (a_.release) a_.release(&a_);
}

// Writes ticks only for timestamps, durations and times, and only if the pointer is not null, so a
// caller's default survives for all other formats. For example "tsu:UTC" gives Timestamp with
// 1000000 ticks, and "tDm" gives Duration with 1000.
ViewKind view_kind(std::string_view f, int64_t* ticks) {
    if (f.size() == 1) {
        switch (f[0]) {
            case 'g': return ViewKind::Float64;
            case 'f': return ViewKind::Float32;
            case 'l': return ViewKind::Int64;
            case 'i': return ViewKind::Int32;
            case 's': return ViewKind::Int16;
            case 'c': return ViewKind::Int8;
            case 'L': return ViewKind::UInt64;
            case 'I': return ViewKind::UInt32;
            case 'S': return ViewKind::UInt16;
            case 'C': return ViewKind::UInt8;
            case 'b': return ViewKind::Boolean;
            case 'u': return ViewKind::Utf8;
            case 'U': return ViewKind::LargeUtf8;
            default: return ViewKind::Other;
        }
    }
    if (f == "vu") return ViewKind::Utf8View;
    if (decimal_type(f)) return ViewKind::Decimal;
    // Case matters: "td" starts a date and "tD" a duration. Dates in milliseconds, "tdm", match
    // nothing here and end as Other.
    if (f == "tdD") return ViewKind::Date32;
    auto unit = [](char c) -> int64_t {
        return c == 's' ? 1 : c == 'm' ? 1000 : c == 'u' ? 1000000 : c == 'n' ? 1000000000 : 0;
    };
    ViewKind kind = ViewKind::Other;
    if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') kind = ViewKind::Timestamp;
    else if (f.size() == 3 && f.substr(0, 2) == "tD") kind = ViewKind::Duration;
    else if (f.size() == 3 && f.substr(0, 2) == "tt") kind = ViewKind::Time;
    // The kind is tested first because only a format with a recognised prefix is known to have a
    // third character.
    if (kind == ViewKind::Other || unit(f[2]) == 0) return ViewKind::Other;
    if (ticks) *ticks = unit(f[2]);
    return kind;
}

// Traced on "d:10,2": the loop reads 10 and 2 and stops at the end of the text, leaving the width
// at its preset 128, so the result is 16 bytes and scale 2. The precision is checked to be at
// least 1 but not returned.
std::optional<DecimalType> decimal_type(std::string_view f) {
    if (!f.starts_with("d:")) return std::nullopt;
    // "d:precision,scale[,bits]": a precision from 1, a scale that may be negative.
    int32_t fields[3] = {0, 0, 128};
    size_t n = 0;
    const char* p = f.data() + 2;
    const char* end = f.data() + f.size();
    while (n < 3) {
        const auto [next, ec] = std::from_chars(p, end, fields[n]);
        if (ec != std::errc() || next == p) return std::nullopt;
        ++n;
        p = next;
        if (p == end) break;
        if (*p != ',') return std::nullopt;
        ++p;
    }
    // Refuses text left over after the third number, a missing scale and a precision below 1.
    if (p != end || n < 2 || fields[0] < 1) return std::nullopt;
    const int32_t bits = fields[2];
    if (bits != 32 && bits != 64 && bits != 128 && bits != 256) return std::nullopt;
    return DecimalType{bits / 8, fields[1]};
}

// The extension keyword keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ using U128 = unsigned __int128;

// Writes the integer as decimal text with an exponent and lets from_chars round once; dividing by
// a power of ten in floating point could round twice. The four bytes of -1234 with scale 2 become
// the magnitude 1234, then "-1234e-2", then -12.34.
double decimal_to_double(const uint8_t* p, int32_t bytes, int32_t scale) {
    // Up to four 64-bit limbs, least significant first; a narrower value is sign-extended.
    uint64_t limb[4] = {};
    // In little-endian order the sign bit is in the last byte.
    const bool negative = (p[bytes - 1] & 0x80) != 0;
    for (int32_t b = 0; b < 32; ++b) {
        const uint8_t byte = b < bytes ? p[b] : (negative ? 0xFF : 0x00);
        limb[b / 8] |= static_cast<uint64_t>(byte) << (8 * (b % 8));
    }
    if (negative) {  // the magnitude: invert and add one
        unsigned carry = 1;
        for (uint64_t& l : limb) {
            l = ~l + carry;
            // The added one travels to the next limb only while the result wraps to zero, that is,
            // while the limb was zero before inverting.
            carry = carry && l == 0;
        }
    }
    // Decimal digits by repeated division by 10^19, the chunks least significant first.
    constexpr uint64_t CHUNK = 10000000000000000000ull;
    uint64_t chunks[5] = {};
    int n_chunks = 0;
    for (;;) {
        bool zero = true;
        U128 rem = 0;
        // Long division from the top limb down. The remainder stays below 10^19, so each quotient
        // fits 64 bits and the 128-bit dividend cannot overflow.
        for (int k = 3; k >= 0; --k) {
            const U128 cur = (rem << 64) | limb[k];
            limb[k] = static_cast<uint64_t>(cur / CHUNK);
            rem = cur % CHUNK;
            zero = zero && limb[k] == 0;
        }
        chunks[n_chunks++] = static_cast<uint64_t>(rem);
        // Stops when the quotient reaches zero. Five chunks hold 95 digits, more than the 77 a
        // 256-bit magnitude can need.
        if (zero || n_chunks == 5) break;
    }
    // The digits and the scale as an exponent, read back by from_chars: correctly rounded.
    char text[128];
    char* out = text;
    if (negative) *out++ = '-';
    out = std::to_chars(out, text + sizeof text, chunks[n_chunks - 1]).ptr;
    for (int k = n_chunks - 2; k >= 0; --k) {
        char digits[20];
        char* e = std::to_chars(digits, digits + sizeof digits, chunks[k]).ptr;
        const auto len = static_cast<size_t>(e - digits);
        // Every chunk but the leading one needs its full 19 digits. For 10^19 + 5 the chunks are 1
        // and 5; without the zeros the text would read 15.
        std::memset(out, '0', 19 - len);
        std::memcpy(out + (19 - len), digits, len);
        out += 19;
    }
    *out++ = 'e';
    // Widened before negating, because the lowest 32-bit scale has no positive 32-bit counterpart.
    out = std::to_chars(out, text + sizeof text, -static_cast<int64_t>(scale)).ptr;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text, out, value);
    // from_chars reports values too large and too small with the same error. The sign of the scale
    // tells them apart: 77 digits alone stay within double's range, so only a negative scale can
    // overflow, and only a positive one can underflow.
    if (ec == std::errc::result_out_of_range && scale < 0)  // past double's range, as a float column holds it
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return value;  // below double's range: from_chars leaves the 0 it rounds to
}

// The result points into the given text and lives no longer than it does. A format such as "tsn:"
// gives an empty zone.
std::string_view timestamp_zone(std::string_view f) {
    if (f.size() < 4 || f.substr(0, 2) != "ts" || f[3] != ':') return {};
    return f.substr(4);
}

namespace {
// Fewest buffers an array of each kind must have. Dictionary is not looked up here by make, which
// passes the kind of the codes instead.
int64_t buffers_for(ViewKind k) {
    switch (k) {
        case ViewKind::Utf8:
        case ViewKind::LargeUtf8: return 3;
        case ViewKind::Utf8View: return 3;  // at least: validity, views, variadic sizes
        case ViewKind::Other:
        case ViewKind::Dictionary: return 0;  // checked as the codes' own kind
        default: return 2;
    }
}
}  // namespace

// The view stores the address of the array and of the format text, so both structures must stay
// unreleased and unmoved while it is in use. The same holds for the dictionary's view, made by one
// recursive call.
Result<ArrayView> ArrayView::make(const ArrowSchema& schema, const ArrowArray& array) {
    ArrayView v;
    v.array_ = &array;
    v.kind_ = schema.format ? view_kind(schema.format, &v.ticks_) : ViewKind::Other;
    if (schema.format) v.format_ = schema.format;
    // Dereferencing is fine here: view_kind answers Decimal only if decimal_type accepted the same
    // text.
    if (v.kind_ == ViewKind::Decimal) v.decimal_ = *decimal_type(schema.format);
    // A null count of -1 is allowed, as Arrow uses it for "not computed".
    if (array.length < 0 || array.offset < 0 || array.null_count < -1)
        return std::unexpected(Error{"array with a negative length or offset"});
    if (schema.dictionary) {
        switch (v.kind_) {
            case ViewKind::Int8: case ViewKind::Int16: case ViewKind::Int32: case ViewKind::Int64:
            case ViewKind::UInt8: case ViewKind::UInt16: case ViewKind::UInt32: case ViewKind::UInt64: break;
            default: return std::unexpected(Error{"dictionary array whose codes are not integers"});
        }
        if (!array.dictionary) return std::unexpected(Error{"dictionary array without its dictionary"});
        // Also limits the recursion below to a single level.
        if (schema.dictionary->dictionary) return std::unexpected(Error{"dictionary of a dictionary"});
        auto values = make(*schema.dictionary, *array.dictionary);
        if (!values) return std::unexpected(values.error());
        v.values_ = std::make_shared<const ArrayView>(std::move(*values));
        // The integer kind moves to code_kind_, where code() picks the element width from it, and
        // kind_ becomes Dictionary.
        v.code_kind_ = v.kind_;
        v.kind_ = ViewKind::Dictionary;
    }
    // Returned before the buffer checks, as no layout is known for this kind.
    if (v.kind_ == ViewKind::Other) return v;
    const int64_t need = buffers_for(v.code_kind_ != ViewKind::Other ? v.code_kind_ : v.kind_);
    if (array.n_buffers < need || !array.buffers)
        return std::unexpected(Error{"array of format '" + std::string(schema.format) + "' lacks buffers"});
    if (array.length > 0) {
        // Starts at 1 because the validity buffer may be absent. String views require only the
        // views themselves, since short strings need no data buffer. Empty arrays skip these
        // checks.
        for (int64_t b = 1; b < (v.kind_ == ViewKind::Utf8View ? 2 : need); ++b)
            if (!array.buffers[b]) return std::unexpected(Error{"array with a null data buffer"});
        if (array.null_count != 0 && !array.buffers[0] && array.null_count > 0)
            return std::unexpected(Error{"array with nulls but no validity buffer"});
    }
    return v;
}

// Bits are numbered from the least significant: slot 3 with offset 7 is bit 10, so byte 1, bit 2.
// Without a bitmap, or with a null count of 0, every slot is valid; a count of -1 means the bitmap
// is read.
bool ArrayView::is_valid(int64_t i) const {
    const auto* bits = static_cast<const uint8_t*>(array_->buffers ? array_->buffers[0] : nullptr);
    if (!bits || array_->null_count == 0) return true;
    const int64_t k = i + array_->offset;
    return (bits[k >> 3] >> (k & 7)) & 1;
}

namespace {
// Copies the bytes because a producer's buffer need not be aligned for T. The offset counts
// elements: slot 3 of an int32 array with offset 2 starts at byte 20. The index is not checked
// against the length.
template <class T>
T at(const ArrowArray* a, int64_t i) {
    T x;
    std::memcpy(&x, static_cast<const uint8_t*>(a->buffers[1]) + (i + a->offset) * static_cast<int64_t>(sizeof(T)),
                sizeof(T));
    return x;
}
}  // namespace

// Looks at neither validity nor range, so callers test is_valid and length themselves; a null slot
// gives whatever its bytes hold. 64-bit integers beyond 2^53 may be rounded. Kinds without a
// numeric reading give 0.
double ArrayView::number(int64_t i) const {
    switch (kind_) {
        case ViewKind::Float64: return at<double>(array_, i);
        case ViewKind::Float32: return at<float>(array_, i);
        case ViewKind::Int64: return static_cast<double>(at<int64_t>(array_, i));
        case ViewKind::Int32:
        case ViewKind::Date32: return at<int32_t>(array_, i);
        case ViewKind::Int16: return at<int16_t>(array_, i);
        case ViewKind::Int8: return at<int8_t>(array_, i);
        case ViewKind::UInt64: return static_cast<double>(at<uint64_t>(array_, i));
        case ViewKind::UInt32: return at<uint32_t>(array_, i);
        case ViewKind::UInt16: return at<uint16_t>(array_, i);
        case ViewKind::UInt8: return at<uint8_t>(array_, i);
        case ViewKind::Decimal:
            return decimal_to_double(static_cast<const uint8_t*>(array_->buffers[1]) +
                                         (i + array_->offset) * static_cast<int64_t>(decimal_.bytes),
                                     decimal_.bytes, decimal_.scale);
        case ViewKind::Time:
            // Seconds and milliseconds are stored as time32, hence the 32-bit read.
            if (ticks_ <= 1000) return static_cast<double>(at<int32_t>(array_, i)) / static_cast<double>(ticks_);
            [[fallthrough]];  // time64 counts micro- or nanoseconds in 64 bits
        case ViewKind::Timestamp:
        case ViewKind::Duration: {
            const int64_t t = at<int64_t>(array_, i);
            // Whole seconds and the rest apart, so nanosecond counts keep their precision.
            return static_cast<double>(t / ticks_) + static_cast<double>(t % ticks_) / static_cast<double>(ticks_);
        }
        default: return 0.0;
    }
}

int64_t ArrayView::ticks(int64_t i) const {
    return kind_ == ViewKind::Timestamp || kind_ == ViewKind::Duration ? at<int64_t>(array_, i) : 0;
}

// Every code is checked at reading time, as make does not scan them. Validity is not consulted, so
// a null slot may give an error for an arbitrary code.
Result<int64_t> ArrayView::code(int64_t i) const {
    int64_t c = 0;
    switch (code_kind_) {
        case ViewKind::Int8: c = at<int8_t>(array_, i); break;
        case ViewKind::Int16: c = at<int16_t>(array_, i); break;
        case ViewKind::Int32: c = at<int32_t>(array_, i); break;
        case ViewKind::Int64: c = at<int64_t>(array_, i); break;
        case ViewKind::UInt8: c = at<uint8_t>(array_, i); break;
        case ViewKind::UInt16: c = at<uint16_t>(array_, i); break;
        case ViewKind::UInt32: c = at<uint32_t>(array_, i); break;
        case ViewKind::UInt64: {
            const uint64_t u = at<uint64_t>(array_, i);
            // A code too large for int64_t is mapped to -1 so that the range check below refuses
            // it; the message then shows -1.
            c = u > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(u);
            break;
        }
        default: return std::unexpected(Error{"not a dictionary array"});
    }
    if (!values_ || c < 0 || c >= values_->length())
        return std::unexpected(Error{"dictionary code " + std::to_string(c) + " is outside its dictionary"});
    return c;
}

// Booleans are packed eight to a byte like validity bits, so the offset counts bits and at()
// cannot be used.
bool ArrayView::boolean(int64_t i) const {
    const auto* bits = static_cast<const uint8_t*>(array_->buffers[1]);
    const int64_t k = i + array_->offset;
    return (bits[k >> 3] >> (k & 7)) & 1;
}

// The returned text points into the array's buffers and is valid only until the array is released.
Result<std::string_view> ArrayView::text(int64_t i) const {
    const int64_t k = i + array_->offset;
    if (kind_ == ViewKind::Utf8View) {
        // Each view takes 16 bytes: a 4-byte length, then either up to 12 characters in place or a
        // 4-byte prefix, a buffer index and an offset.
        const auto* view = static_cast<const uint8_t*>(array_->buffers[1]) + k * 16;
        int32_t len = 0;
        std::memcpy(&len, view, 4);
        if (len < 0) return std::unexpected(Error{"string view with a negative length"});
        if (len <= 12) return std::string_view(reinterpret_cast<const char*>(view + 4), static_cast<size_t>(len));
        int32_t buffer = 0, offset = 0;
        std::memcpy(&buffer, view + 8, 4);
        std::memcpy(&offset, view + 12, 4);
        // Data buffers sit between the views and the trailing buffer of their sizes.
        const int64_t n_data = array_->n_buffers - 3;
        if (buffer < 0 || buffer >= n_data || offset < 0)
            return std::unexpected(Error{"string view pointing outside its buffers"});
        const auto* sizes = static_cast<const int64_t*>(array_->buffers[array_->n_buffers - 1]);
        // Added in 64 bits, since offset and length together can exceed the 32-bit range.
        if (sizes && static_cast<int64_t>(offset) + len > sizes[buffer])
            return std::unexpected(Error{"string view pointing outside its buffers"});
        const auto* data = static_cast<const char*>(array_->buffers[2 + buffer]);
        return std::string_view(data + offset, static_cast<size_t>(len));
    }
    int64_t start = 0, end = 0;
    if (kind_ == ViewKind::Utf8) {
        const auto* off = static_cast<const int32_t*>(array_->buffers[1]);
        // Slot k spans from its own offset to the next one, so n slots need n + 1 offsets.
        start = off[k];
        end = off[k + 1];
    } else {
        const auto* off = static_cast<const int64_t*>(array_->buffers[1]);
        start = off[k];
        end = off[k + 1];
    }
    // Checked before the subtraction below, whose negative result would turn into a huge size.
    if (start < 0 || end < start) return std::unexpected(Error{"string offsets out of order"});
    if (end == start) return std::string_view();
    return std::string_view(static_cast<const char*>(array_->buffers[2]) + start, static_cast<size_t>(end - start));
}

// Never releases the stream, which remains the caller's on success and on failure. When a later
// array fails, the schema and arrays collected so far are released as the local result is
// destroyed.
Result<ImportedStream> import_stream(ArrowArrayStream* stream) {
    ImportedStream out;
    // Copies the message into the Error at once, because the stream owns the text and may change
    // it on the next call.
    auto failed = [&](int rc) {
        const char* msg = stream->get_last_error ? stream->get_last_error(stream) : nullptr;
        return Error{"arrow stream failed (" + std::to_string(rc) + "): " + (msg ? msg : "no message")};
    };
    ArrowSchema schema{};
    if (int rc = stream->get_schema(stream, &schema); rc != 0) return std::unexpected(failed(rc));
    out.schema = ImportedSchema(&schema);
    for (;;) {
        ArrowArray array{};
        if (int rc = stream->get_next(stream, &array); rc != 0) return std::unexpected(failed(rc));
        // An array without a release callback marks the end of the stream, not an error.
        if (!array.release) break;
        out.arrays.emplace_back(&array);
    }
    return out;
}

}  // namespace tavro::arrow
