#pragma once
// One sheet's rows rendered and compressed on the worker pool while the caller is still converting
// the rows after them: each block of rows, as soon as it is built (build::RowBlocks' follow-up),
// becomes a segment of the worksheet entry, laid out as finish_sheet_entry lays out a sheet the
// writer renders in blocks itself, so the entry is the same either way. The rendering writes texts
// inline and cells without a style, their dates formatted as style resolution numbers the date
// formats when nothing else is styled: in the order the caller met them. The package writer takes
// the blocks only where its own rendering would give that text (fits); otherwise it renders the
// sheet as usual and this work is lost.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "turbo/write/model/model.hpp"
#include "turbo/write/writer/row.hpp"
#include "turbo/write/zip/zip.hpp"

namespace tavro::turbo::write::writer {

class RowsAhead {
public:
    explicit RowsAhead(bool date1904) : date1904_(date1904) {}
    RowsAhead(const RowsAhead&) = delete;
    RowsAhead& operator=(const RowsAhead&) = delete;

    // A date cell of the rows being converted, met in row order, on the converting thread, before
    // the block that holds it is handed over.
    void saw_date(const model::Date& date) {
        auto& format = date_formats_[model::date_format_slot(date)];
        if (format.load(std::memory_order_relaxed) == 0) format.store(next_format_++, std::memory_order_release);
    }
    // Block `index` of the rows, built: rendered and compressed on the calling thread. A failure
    // gives up (nothing is thrown).
    void render(size_t index, std::span<const model::Row> rows) noexcept;
    // A cell this rendering does not take came: nothing rendered here is used.
    void give_up() { given_up_.store(true, std::memory_order_relaxed); }
    // Every row was given, in `blocks` blocks, and every render returned.
    void close(size_t blocks) {
        blocks_ = blocks;
        closed_ = true;
    }

    // Whether the package writer's text for `sheet`'s rows is the text rendered here: every block
    // rendered, the sheet's rows those rendered and large enough to be rendered in blocks, texts
    // not shared, the same date system, and `formats` (none, or what style resolution gave)
    // formatting every cell as assumed.
    bool fits(const model::Sheet& sheet, const SheetFormats* formats, bool shared, bool date1904) const;
    // Dates before the date system's first day, written as text.
    uint64_t dates_as_text() const { return dates_as_text_.load(std::memory_order_relaxed); }
    // The worksheet entry `name`: `head` (up to "<sheetData>"), the rendered rows, `tail`. Nothing
    // when Deflate does not shorten it (the writer then stores it, from rows it renders itself).
    std::optional<zip::PrecompressedPart> entry(std::string name, std::string_view head, std::string_view tail);

private:
    bool date1904_;
    // By date-format slot: the cell format its dates get, 0 until one is met.
    std::array<std::atomic<uint32_t>, model::DATE_FORMAT_SLOTS> date_formats_{};
    uint32_t next_format_ = 1;  // the converting thread's alone
    std::atomic<bool> given_up_{false};
    std::atomic<uint64_t> dates_as_text_{0};
    std::atomic<size_t> rows_{0};                    // rendered
    std::atomic<const model::Row*> first_{nullptr};  // block 0's first row
    size_t blocks_ = 0;
    bool closed_ = false;
    zip::SegmentsDeflater segments_;
};

}  // namespace tavro::turbo::write::writer
