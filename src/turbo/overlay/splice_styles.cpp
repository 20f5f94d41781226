#include "turbo/overlay/splice_styles.hpp"

namespace tavro::turbo::overlay {

error::Result<uint32_t> parse_pool_count(Bytes, std::string_view) {
    return error::fail(error::TurboError::Refused("styles splicing not built"));
}

error::Result<std::string> splice_styles_xml_pools(Bytes, const PoolAddition&, const PoolAddition&,
                                                   const PoolAddition&, const PoolAddition&) {
    return error::fail(error::TurboError::Refused("styles splicing not built"));
}

error::Result<StylesSplice> splice_styles(std::optional<Bytes>, std::span<const SheetStyleEdits>) {
    return error::fail(error::TurboError::Refused("styles splicing not built"));
}

std::string default_styles_xml() { return write::style_engine::StyleEngine().emit_styles_xml(); }

}  // namespace tavro::turbo::overlay
