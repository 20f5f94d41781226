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

namespace tavro::turbo::fsio {

// A file written under a temporary name beside its target and renamed over the target only when
// complete, so a failed or interrupted write never leaves a half-written target behind.
//
// The target is resolved first, the way `open` would write to it: a symbolic link (even a
// dangling one) is followed to the file it names, and the temporary file goes into that file's
// folder, so the rename replaces the file and keeps the link. A target that exists and is not a
// regular file (a directory, a device node, a FIFO, a socket) is refused, as is an existing one
// this process could not open for writing; an existing target's permission bits carry over to
// the new file.
class AtomicFile {
public:
    static error::Result<AtomicFile> create(const std::string& target);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();  // removes the temporary file unless committed

    // Where the content goes; the caller opens, writes and closes it.
    const std::string& temp_path() const { return temp_; }
    // The resolved target the commit replaces.
    const std::string& target() const { return target_; }
    // Renames the temporary file over the target.
    error::Result<void> commit();

private:
    AtomicFile(std::string target, std::string temp) : target_(std::move(target)), temp_(std::move(temp)) {}
    std::string target_;
    std::string temp_;
    bool done_ = false;
};

// Writes `bytes` to `target` through an AtomicFile.
error::Result<void> write_file_atomic(const std::string& target, const void* bytes, size_t size);

}  // namespace tavro::turbo::fsio
