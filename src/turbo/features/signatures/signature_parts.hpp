#pragma once
// The digital-signature parts of a package: the entries under "_xmlsignatures/" (the origin part,
// its relationships and one XML signature per signature), their declarations in
// [Content_Types].xml and the package relationships that reach them. A signature covers the
// bytes of the parts it signs, so an editor that changes anything drops these parts and every
// reference to them, leaving an unsigned package rather than one with broken signatures.
// Nothing here verifies, parses or produces a signature.
//
// XML is read with the shared syntax helpers: any prefix, either quote, white space anywhere
// the grammar allows it; comments and processing instructions are never declarations.
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::signatures {

// Whether an entry name is a signature part: its first 15 bytes are exactly "_xmlsignatures/"
// (case-sensitive; the folder entry itself counts).
bool is_signature_part_name(std::string_view name);

// The signature part names of a package, in archive order, from its central directory (records
// that do not read are left out; nothing is decompressed). Fails only when the central directory
// cannot be found.
error::Result<std::vector<std::string>> signature_part_names(Bytes package);

// [Content_Types].xml without the declarations of signature parts: every Override whose PartName
// begins with "/_xmlsignatures/" and every Default whose Extension is "sigs" (any letter case).
// Declarations are self-closing tags; a declaration that is not closed, or written with a
// separate end tag, fails as a Format error.
error::Result<std::string> strip_signature_content_types(Bytes content_types);

// _rels/.rels without the relationships that reach signature parts: a Type ending in
// "/digital-signature/origin", or a Target inside "_xmlsignatures/" (with or without a leading
// "/"). A Relationship that is not closed fails as a Format error.
error::Result<std::string> strip_signature_relationships(Bytes rels);

}  // namespace tavro::turbo::features::signatures
