#pragma once
// Whole-file reads: every reader takes a file's bytes in one piece and parses them from memory.
#include <cstdint>
#include <string>
#include <vector>

#include "turbo/error/error.hpp"

namespace tavro::turbo::fsio {

// The file's complete contents. A failure is TurboError::Io carrying the operating system's own
// text ("No such file or directory", "Is a directory", ...), so callers can show it unchanged.
// Callers that share the bytes move the vector into one reference-counted buffer.
error::Result<std::vector<uint8_t>> read_file(const std::string& path);

// TurboError::Io with the operating system's text for `err` (an errno value).
std::unexpected<error::TurboError> os_error(int err);

}  // namespace tavro::turbo::fsio
