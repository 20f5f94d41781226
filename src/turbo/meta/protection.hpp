#pragma once
// Sheet protection as the worksheet stores it (sheetProtection, after the sheet data): which
// actions are locked and the stored password hash attributes. Nothing is verified or derived
// from the hash: the texts are reported exactly as the file holds them.
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "turbo/meta/records.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::meta {


// The sheet trailer's sheetProtection element; nothing when there is none. A flag attribute
// that is absent keeps the element's own default (see SheetProtectionMeta); one that is present
// is true only for "1" or "true" in any case, so it never falls back to its default.
std::optional<SheetProtectionMeta> scan_protection(Bytes trailer, const structural::Prefixes& prefixes = {});

}  // namespace tavro::turbo::meta
