#include "turbo/fsio/fsio.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tavro::turbo::fsio {

std::unexpected<error::TurboError> os_error(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly a static string instead of buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    return error::fail(error::TurboError::Io(text, err));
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

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

error::Result<void> write_all(int fd, const uint8_t* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

std::unexpected<error::TurboError> path_error(const std::string& path, const std::string& why, int err = 0) {
    return error::fail(error::TurboError::Io(path + ": " + why, err));
}

std::unexpected<error::TurboError> path_os_error(const std::string& path, int err, const std::string& before = {}) {
    return path_error(path, before + os_error(err).error().message, err);
}

}  // namespace

error::Result<AtomicFile> AtomicFile::create(const std::string& target) {
    if (target.empty()) return error::fail(error::TurboError::Io("empty file name"));
    // Follow symbolic links by hand: a dangling link still names the file `open` would create.
    std::string path = target;
    struct stat st {};
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return path_os_error(path, errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (hops >= 40) return path_os_error(target, ELOOP);
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return path_os_error(path, errno);
        link.resize(static_cast<size_t>(n));
        path = (!link.empty() && link[0] == '/') ? link : folder_of(path) + "/" + link;
    }
    mode_t mode;
    if (exists) {
        if (S_ISDIR(st.st_mode)) return path_os_error(path, EISDIR);
        // Replacing a device node, a FIFO or a socket with a regular file would break whatever
        // uses it; no workbook is written there.
        if (!S_ISREG(st.st_mode)) return path_error(path, "not a regular file");
        // A target we could not open for writing is not ours to replace, even though its
        // folder would let us rename over it.
        Fd probe{::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)};
        if (probe.fd < 0) return path_os_error(path, errno);
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string dir = folder_of(path);
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "/." + base + ".tavro-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int err = errno;
        // A folder that exists yet answers "no such file" to a new one is a file system that
        // holds no new files (/proc, /sys): say so, not that something is missing.
        struct stat folder {};
        if (err == ENOENT && ::stat(dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
            return path_error(dir, "this folder cannot hold a new file: its file system creates none (" +
                                       os_error(err).error().message + "), as virtual file systems such as /proc do");
        return path_os_error(dir, err, "cannot create a file there: ");
    }
    // mkstemp creates the file private; the result gets the target's bits or a new file's.
    (void)::fchmod(fd, mode);
    ::close(fd);
    return AtomicFile(std::move(path), std::move(temp));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), done_(other.done_) {
    other.done_ = true;
}

AtomicFile::~AtomicFile() {
    if (!done_) ::unlink(temp_.c_str());
}

error::Result<void> AtomicFile::commit() {
    if (done_) return error::fail(error::TurboError::Io("file already committed"));
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return path_os_error(target_, errno, "cannot replace it: ");
    done_ = true;
    return {};
}

error::Result<void> write_file_atomic(const std::string& target, const void* bytes, size_t size) {
    TAVRO_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(target));
    {
        Fd f{::open(file.temp_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
        if (f.fd < 0) return os_error(errno);
        TAVRO_RETURN_IF_ERROR(write_all(f.fd, static_cast<const uint8_t*>(bytes), size));
        const int fd = f.fd;
        f.fd = -1;
        if (::close(fd) != 0) return os_error(errno);
    }
    return file.commit();
}

}  // namespace tavro::turbo::fsio
