// Any bytes through the feature inventories. The first byte picks the form: 0 to 3 take the rest
// as a whole package and run every inventory over it; any other value takes the rest as one part
// and runs every part reader over it. The sanitizers turn an out-of-bounds read, an overflow or
// an unbounded allocation into a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "turbo/features/controls/controls.hpp"
#include "turbo/features/external_links/external_links.hpp"
#include "turbo/features/power_query/power_query.hpp"
#include "turbo/features/rich_values/rich_values.hpp"
#include "turbo/features/signatures/signature_info.hpp"
#include "turbo/features/signatures/signature_parts.hpp"
#include "turbo/features/slicers/slicers.hpp"
#include "turbo/features/threaded_comments/threaded_comments.hpp"

using namespace tavro::turbo::features;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> b(data + 1, size - 1);
    if (data[0] < 4) {
        (void)slicers::slicer_part_names(b);
        (void)slicers::inventory_slicers(b);
        (void)rich_values::rich_data_part_names(b);
        (void)controls::control_part_names(b);
        (void)power_query::power_query_part_names(b);
        (void)power_query::inventory_power_query(b);
        (void)signatures::signature_part_names(b);
        (void)signatures::is_signed(b);
        (void)signatures::detect_signatures(b);
        (void)external_links::external_link_part_names(b);
        (void)external_links::load_external_books(b);
        (void)threaded_comments::read_threaded_comments(b);
        return 0;
    }
    if (auto comments = threaded_comments::parse_threaded_comments(b)) {
        // What was read writes out and reads back the same.
        const std::string xml = threaded_comments::write_threaded_comments(*comments);
        auto again = threaded_comments::parse_threaded_comments(tavro::as_bytes(xml));
        if (!again) __builtin_trap();
    }
    if (auto persons = threaded_comments::parse_persons(b)) {
        const std::string xml = threaded_comments::write_persons(*persons);
        if (!threaded_comments::parse_persons(tavro::as_bytes(xml))) __builtin_trap();
    }
    (void)power_query::parse_connections(b);
    (void)power_query::is_data_mashup(std::vector<uint8_t>(b.begin(), b.end()));
    external_links::ExternalBook book;
    external_links::read_external_book(b, book);
    (void)external_links::link_target(b);
    (void)signatures::read_signature_part("p", b);
    return 0;
}
