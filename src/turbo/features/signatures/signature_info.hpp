#pragma once
// What can be read from a package's digital signatures without verifying them: whether the
// package carries any, and for each signature part the signing-time hint and the signer's subject
// name. Nothing is verified, no certificate is parsed and no XML is canonicalised.
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::signatures {

struct SignatureInfo {
    std::string part_name;
    std::optional<std::string> signed_at;    // the Value of the SignatureTime property, trimmed
    std::optional<std::string> signer_hint;  // the first X509SubjectName, trimmed
    bool operator==(const SignatureInfo&) const = default;
};

// Whether any entry lies under _xmlsignatures/ (names only; nothing is inflated).
error::Result<bool> is_signed(Bytes pkg);

// One record per part under _xmlsignatures/ other than the origin part (*.sigs) and folder
// entries, in archive order. A part that does not inflate is left out; only a package whose
// central directory cannot be found fails.
error::Result<std::vector<SignatureInfo>> detect_signatures(Bytes pkg);

// The hints of one signature part's XML.
SignatureInfo read_signature_part(std::string part_name, Bytes part);

}  // namespace tavro::turbo::features::signatures
