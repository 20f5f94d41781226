#include "turbo/fsio/fsio.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::turbo::fsio {

std::unexpected<error::TurboError> os_error(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly a static string instead of buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    return error::fail(error::TurboError::Io(text));
}

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

error::Result<std::vector<uint8_t>> read_file(const std::string& path) {
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer before
    // the type check below could refuse it. For a regular file the flag changes nothing.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return os_error(errno);

    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    // Devices, FIFOs and sockets are refused before any byte is read: /dev/zero or a pipe
    // would be read until memory runs out, and no workbook lives there.
    if (!S_ISREG(st.st_mode)) return error::fail(error::TurboError::Io("Not a regular file"));

    // The size from fstat is only a hint: the file may change while we read. Read until end of
    // file whatever the hint said.
    std::vector<uint8_t> out;
    size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    out.resize(want > 0 ? want : 64 * 1024);
    size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            // Full: probe with a small read before growing, so a file whose size matched the
            // hint (the usual case) never costs a larger buffer.
            uint8_t probe[4096];
            const ssize_t got = ::read(f.fd, probe, sizeof probe);
            if (got < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            if (got == 0) break;
            out.resize(out.size() + std::max<size_t>(out.size() / 2, 64 * 1024));
            std::memcpy(out.data() + have, probe, static_cast<size_t>(got));
            have += static_cast<size_t>(got);
            continue;
        }
        const ssize_t got = ::read(f.fd, out.data() + have, out.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    out.resize(have);
    if (out.capacity() - have > have / 8) out.shrink_to_fit();
    return out;
}

}  // namespace tavro::turbo::fsio
