#pragma once
// The control parts of a package: form-control properties, ActiveX controls and embedded OLE
// objects, decided from entry names alone.
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::controls {

// Every entry under xl/ctrlProps/, xl/activeX/ or xl/embeddings/, sorted by byte value. Nothing is
// inflated; records the listing cannot read are left out.
error::Result<std::vector<std::string>> control_part_names(Bytes pkg);

}  // namespace tavro::turbo::features::controls
