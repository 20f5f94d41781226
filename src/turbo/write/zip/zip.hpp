#pragma once
// ZIP archives, the container of every package we write. Two writers share one record format:
//  - ZipWriter collects entries in memory and lays the whole archive out at the end;
//  - StreamingZipWriter writes entry by entry into a seekable sink and patches each local header
//    once the entry's data is complete.
// Both compute CRC-32 per entry, compress with raw Deflate (libdeflate) and keep the compressed
// form only when it is non-empty and smaller than the raw bytes, else store the bytes. An entry
// above DEFLATE_PIECE bytes is compressed as pieces on the worker pool, joined into one stream. Archives
// use no data descriptors, encryption, comments or dates, so equal input gives byte-identical
// output; the only flag is the UTF-8 bit of a name that is not plain ASCII. Sizes and offsets are 64-bit; ZIP64 records are written when a value
// reaches 0xFFFFFFFF or the archive holds more than 65,534 entries.
//
// Entry names are checked before anything is written: no empty name, no absolute path (a leading
// '/' or '\', a drive letter), no ".." segment, no NUL byte, at most 65,535 bytes, and no name
// equal to an earlier entry's ignoring ASCII case (package part names compare that way). A
// refused name is TurboError::Refused and leaves the writer as it was.
//
// Compression output goes to one scratch buffer per thread, grown to exactly what the largest
// entry compressed on that thread needs and kept between calls; shrink_comp_scratch releases
// it when it passed 64 MiB. A writer belongs to the thread that drives it; compression may run
// on any thread (workers prepare parts with prepare_part and hand them back).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::write::zip {

using error::Result;
using error::TurboError;

inline constexpr uint16_t METHOD_STORED = 0;
inline constexpr uint16_t METHOD_DEFLATE = 8;
// The Deflate level every caller uses.
inline constexpr int DEFAULT_LEVEL = 5;
// A thread's compression scratch above this capacity is released by shrink_comp_scratch.
inline constexpr size_t SCRATCH_KEEP_MAX = size_t{64} << 20;
// Entries larger than this are compressed in pieces of this many raw bytes on the worker pool
// and joined into one Deflate stream. Fixed, so that the bytes never depend on the thread count.
inline constexpr size_t DEFLATE_PIECE = size_t{1} << 20;

// An entry prepared elsewhere (a worker thread, or a package being edited whose entries are copied
// unchanged): appended as given, with no CRC computed and no compression. `data` then `runs` hold
// the stored bytes (Deflate stream or raw bytes).
struct PrecompressedPart {
    std::string name;
    std::string data;
    // The rest of the stored bytes, as runs laid out one after another after `data`: an entry
    // compressed in pieces reaches the archive without being joined into one copy first.
    std::vector<std::string> runs = {};
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t crc32 = 0;
    uint16_t method = METHOD_STORED;
    // The language-encoding flag (bit 11) to write for an entry copied from another archive,
    // whose name bytes are kept as they were stored; absent: set when the name is not ASCII.
    std::optional<bool> utf8_name = {};
    // Bytes copied from another archive as they were stored: laid out unread, so any method is
    // kept (an entry only other programs read, bzip2 or LZMA, is not lost).
    bool copied = false;
};

// One archive entry: a part and where its local header begins (set during layout in memory, when
// the entry starts when streaming). `data` is empty in the streaming writer's central records.
struct Entry : PrecompressedPart {
    uint64_t local_header_offset = 0;
    Bytes borrowed;  // the stored bytes of an entry added by add_borrowed (then `data` is empty)
};

// How many stored bytes a prepared entry holds (`data` and its runs), and those bytes joined.
size_t stored_size(const PrecompressedPart& part);
std::string stored_bytes(const PrecompressedPart& part);

// CRC-32 of ZIP (reflected polynomial 0xEDB88320); `crc` continues an earlier value (0 to start).
uint32_t crc32(Bytes data, uint32_t crc = 0);
// The CRC-32 of two byte runs one after the other, from the CRC-32 of each and the second's size:
// what lets pieces of one entry be checksummed on several threads.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_size);

// What the compression rule keeps for `data` at `level`: Deflate when it produced at least one
// byte and fewer than data.size(), else the raw bytes (stored).
struct Compressed {
    uint16_t method;
    std::string data;
};
Compressed deflate_or_store_level(Bytes data, int level);
// The same for an owned buffer, which comes back as the stored bytes (no copy) when Deflate does
// not pay.
Compressed deflate_or_store_owned(std::string data, int level);

// Compresses (or stores) and checksums one part, ready for ZipWriter::add_precompressed: the work a
// worker thread does for the calling thread.
PrecompressedPart prepare_part(std::string name, Bytes data, int level = DEFAULT_LEVEL);

// The same for an entry whose bytes are the concatenation of `chunks`, compressed in the same
// pieces on the worker pool without joining them first (each piece gathers its own bytes): byte
// for byte what prepare_part gives for the joined bytes.
// `meanwhile`, when given, runs on the calling thread while the pieces compress (it must not touch
// the chunks).
PrecompressedPart prepare_part_chunks(std::string name, std::span<const Bytes> chunks, int level = DEFAULT_LEVEL,
                                      const std::function<void()>& meanwhile = {});
// Prepares one entry while its bytes are still being produced: each DEFLATE_PIECE-sized piece that
// is complete and not the last goes to the worker pool at once, so compressing overlaps producing;
// finish compresses the rest and joins the pieces. The part is byte for byte what prepare_part
// gives for the complete bytes. One entry at a time; reusable after finish.
class PieceDeflater {
public:
    explicit PieceDeflater(int level = DEFAULT_LEVEL);
    ~PieceDeflater();  // waits for pieces still being compressed
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // `so_far`: the entry's bytes so far (they only grow; earlier bytes never change). `stable`:
    // they also stay at the same address until finish, so pieces are compressed in place, not
    // copied first.
    void advance(Bytes so_far, bool stable = false);
    // The entry from its complete bytes.
    PrecompressedPart finish(std::string name, Bytes all);
    // The same entry's stored form alone (no checksum); `meanwhile`, when given, runs on the
    // calling thread while the last pieces compress.
    Compressed finish_stored(Bytes all, const std::function<void()>& meanwhile = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The entry whose bytes are the segments one after another, prepared as ZipWriter::add_segments
// lays it out: each segment compressed in DEFLATE_PIECE-sized pieces of its own, joined, or the
// joined bytes stored when that is not shorter.
PrecompressedPart prepare_segments(std::string name, std::span<const Bytes> segments, int level = DEFAULT_LEVEL);

// The same entry for two segments, a head known at once and a tail whose bytes arrive over time
// (a part decoded while it is edited): each complete tail piece goes to the worker pool as it
// arrives. The part is byte for byte what prepare_segments gives for {head, tail}.
class SegmentedDeflater {
public:
    explicit SegmentedDeflater(int level = DEFAULT_LEVEL);
    ~SegmentedDeflater();  // waits for pieces still being compressed
    SegmentedDeflater(const SegmentedDeflater&) = delete;
    SegmentedDeflater& operator=(const SegmentedDeflater&) = delete;

    // `tail_so_far`: the tail's bytes so far (they only grow, and neither change nor move until
    // finish).
    void advance(Bytes tail_so_far);
    PrecompressedPart finish(std::string name, Bytes head, Bytes tail);

private:
    PieceDeflater tail_;
    int level_;
};

// The entry whose bytes are a head, numbered segments and a tail, laid out as prepare_segments
// lays out {head, segment 0, segment 1, ..., tail}, for segments that become known in any order
// and on any thread: put compresses and checksums each where it is given, so that a segment's
// text can go as soon as it is given. Byte for byte what prepare_segments gives, whichever thread
// puts which segment.
class SegmentsDeflater {
public:
    explicit SegmentsDeflater(int level = DEFAULT_LEVEL);
    ~SegmentsDeflater();
    SegmentsDeflater(const SegmentsDeflater&) = delete;
    SegmentsDeflater& operator=(const SegmentsDeflater&) = delete;

    // Segment k, once; calls may run at the same time. A segment of several pieces has them
    // compressed on the worker pool. `last`: no tail follows, the segment ends the entry.
    void put(size_t k, Bytes segment, bool last = false);
    // Whether segments 0 to count - 1 were put, and no other.
    bool complete(size_t count) const;
    // The entry of segments 0 to count - 1, after every put returned: nothing when they are not
    // complete, when the entry's end is not where it was said to be (a segment put as the last
    // before the end; an empty tail after segments none of which was put as the last; a tail, or
    // an empty last segment, after a segment put as the last), or when Deflate does not shorten
    // the whole (prepare_segments then stores the bytes, which are no longer here). The
    // compressed pieces become the entry's runs as they are, never joined; the deflater keeps
    // nothing of them.
    std::optional<PrecompressedPart> finish(std::string name, Bytes head, Bytes tail, size_t count);

private:
    struct Segment;
    mutable std::mutex mutex_;  // over `segments_`, never held while compressing
    std::vector<std::optional<Segment>> segments_;
    int level_;
};

// Releases the calling thread's compression scratch when its capacity exceeds SCRATCH_KEEP_MAX.
// (The thread's compressor, a fixed size, is kept.)
void shrink_comp_scratch();
// The calling thread's scratch capacity in bytes (for tests and the package writer's accounting).
size_t comp_scratch_capacity();

// The name rules above, without the duplicate test.
Result<void> check_entry_name(std::string_view name);

// The names an archive already holds, for the duplicate test (ASCII case folded).
class NameSet {
public:
    // The name rules and the duplicate test; nothing is recorded.
    Result<void> check(std::string_view name) const;
    // Records a name that passed check.
    void add(std::string_view name);
    size_t size() const { return names_.size(); }

private:
    std::unordered_set<std::string> names_;
};

class ZipWriter {
public:
    explicit ZipWriter(int level = DEFAULT_LEVEL) : level_(level) {}

    // Appends an entry from borrowed bytes (copied, compressed or raw).
    [[nodiscard]] Result<void> add(std::string name, Bytes data);
    [[nodiscard]] Result<void> add(std::string name, std::string_view data) { return add(std::move(name), as_bytes(data)); }
    // Appends an entry from an owned buffer: stored bytes become the entry's data without a copy.
    [[nodiscard]] Result<void> add_buf(std::string name, std::string data);
    // Appends an entry from `buf`'s bytes, then empties `buf` keeping its capacity, so the caller
    // can render the next part into it. On a refused name `buf` is left untouched.
    [[nodiscard]] Result<void> add_recycle(std::string name, std::string& buf);
    // Appends an entry whose bytes are the segments one after another, never joined in memory:
    // each segment is compressed in DEFLATE_PIECE-sized pieces of its own (a piece never spans two
    // segments), so the stream depends on where the segments meet as well as on the bytes; stored
    // (joined once) when Deflate does not pay.
    [[nodiscard]] Result<void> add_segments(std::string name, std::span<const Bytes> segments);
    // Appends a prepared entry unchanged, its sizes taken as given; refused when `data` and its
    // runs do not hold exactly compressed_size bytes or the method is neither stored nor Deflate
    // (the archive would not read).
    [[nodiscard]] Result<void> add_precompressed(PrecompressedPart part);
    // The same for stored bytes the writer only borrows (an entry copied from a package being
    // edited): `stored` must outlive finish, which copies it straight into the archive;
    // `part.data` and its runs are ignored.
    [[nodiscard]] Result<void> add_borrowed(PrecompressedPart part, Bytes stored);

    size_t entry_count() const { return entries_.size(); }
    int level() const { return level_; }

    // The complete archive. Consumes the writer.
    std::string finish() &&;

private:
    void push(std::string name, Compressed c, uint64_t raw_size, uint32_t crc);

    std::vector<Entry> entries_;
    NameSet names_;
    int level_;
};

// A seekable byte sink the streaming writer writes into. Positions are absolute offsets from the
// sink's start.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Result<void> write(Bytes data) = 0;
    virtual Result<uint64_t> position() = 0;
    virtual Result<void> seek(uint64_t pos) = 0;
};

// A file created (or truncated) for writing. I/O failures carry the operating system's text.
class FileSink final : public ByteSink {
public:
    static Result<std::unique_ptr<FileSink>> create(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    Result<void> write(Bytes data) override;
    Result<uint64_t> position() override;
    Result<void> seek(uint64_t pos) override;
    // Closes the file, reporting a failure the close itself detects; later calls fail.
    Result<void> close();

private:
    explicit FileSink(int fd) : fd_(fd) {}
    int fd_;
};

// Growable bytes in memory; seeking past the end and writing there fills the gap with zeros.
class StringSink final : public ByteSink {
public:
    Result<void> write(Bytes data) override;
    Result<uint64_t> position() override { return pos_; }
    Result<void> seek(uint64_t pos) override;
    const std::string& bytes() const { return bytes_; }
    std::string take() && { return std::move(bytes_); }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

// Calling order: start_entry, any number of write_chunk, optionally finish_entry; per entry;
// then finish. Every local header has version 45 and a ZIP64 extra field whatever the entry's
// size; stored entries go straight to the sink. Deflate entries are buffered: one of at most
// DEFLATE_PIECE bytes is compressed once complete (and stored after all when Deflate does not
// pay); a larger one stays Deflate and is cut into the in-memory writer's pieces as its bytes
// arrive (same pieces, same bytes). Those pieces are compressed on the worker pool while the
// caller goes on producing, and written to the sink in order from the calling thread as they
// complete: a few pieces per pool thread at most are in flight, so the writer's memory does not
// grow with the entry. On one thread each piece is compressed and written at once.
// The sink is only ever touched from the calling thread. A sink failure comes back unchanged,
// leaves the sink partly written, and is what every later call returns: nothing more is written.
// A call that fails or throws returns with none of the entry's pool tasks left running; the
// destructor waits for any that are.
class StreamingZipWriter {
public:
    explicit StreamingZipWriter(ByteSink& sink, int level = DEFAULT_LEVEL);
    ~StreamingZipWriter();  // waits for pieces still being compressed
    StreamingZipWriter(const StreamingZipWriter&) = delete;
    StreamingZipWriter& operator=(const StreamingZipWriter&) = delete;

    // Closes an open entry first (its failure is returned and nothing else happens), checks the
    // name and writes the entry's provisional local header. `method` is METHOD_STORED or
    // METHOD_DEFLATE; any other is refused.
    [[nodiscard]] Result<void> start_entry(std::string name, uint16_t method);
    // Adds bytes to the open entry; with none open, an Io error "no active entry".
    [[nodiscard]] Result<void> write_chunk(Bytes data);
    [[nodiscard]] Result<void> write_chunk(std::string_view data) { return write_chunk(as_bytes(data)); }
    // Ends a segment of the open Deflate entry: the bytes written since the last segment end are
    // compressed in pieces of their own, as prepare_segments compresses each segment (nothing for a
    // stored entry, or when no byte was written since).
    [[nodiscard]] Result<void> end_segment();
    // Closes the open entry, if any: writes Deflate data and patches the local header.
    [[nodiscard]] Result<void> finish_entry();
    // Closes an open entry and writes the central directory and the end records. Consumes the
    // writer; the sink stays the caller's.
    [[nodiscard]] Result<void> finish() &&;

    size_t entry_count() const { return records_.size(); }

private:
    struct Open {
        std::string name;
        uint64_t header_offset = 0;
        std::string buffer;  // Deflate entries: the raw bytes not yet compressed
        bool in_pieces = false;  // Deflate entries: pieces were cut; `written` counts those written
        uint64_t uncompressed = 0;
        uint64_t written = 0;  // bytes of entry data written so far
        uint32_t crc = 0;
        uint16_t method = METHOD_STORED;
    };

    struct Pieces;

    // Every sink call goes through these: a failure is kept and ends the writer.
    template <class T>
    Result<T> track(Result<T> r);
    Result<void> write_at_end(Bytes data);
    Result<void> known_position();
    // Hands one complete, non-final piece to the pool, then writes what is ready in order.
    Result<void> send_piece(Bytes raw);
    // Writes compressed pieces from the front while they are ready; waits for the front one while
    // more than `pending` remain.
    Result<void> write_pieces(size_t pending);
    // Waits for and drops every piece not yet written (after a failure).
    void drop_pieces() noexcept;
    // Runs `step`; when it fails or throws, drops the pieces first, so that no task outlives it.
    template <class Step>
    Result<void> dropping_on_failure(Step step);

    ByteSink& sink_;
    int level_;
    std::unique_ptr<Pieces> pieces_;
    std::optional<TurboError> failed_;  // the first sink failure
    std::optional<uint64_t> pos_;  // the sink's position, known once the first write happens
    std::optional<Open> open_;
    std::vector<Entry> records_;
    NameSet names_;
};

}  // namespace tavro::turbo::write::zip
