/*
 * Reads a named file whole into a string, but only when it is a regular file no larger than a byte
 * limit. Failures come back as a FileReadError, and its text() turns them into a message. The file
 * is opened without blocking and judged by fstat on the opened descriptor. It is then read in a
 * loop whose buffer grows to at most limit + 1 bytes, so a file that grows while it is read is
 * still caught. size_text formats the limit for the TooLarge message.
 */
#include "posix_fd/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "posix_fd/unique_fd.hpp"

namespace posix_fd {

namespace {

std::string size_text(std::size_t bytes) {
    // 1048576 gives "1 MiB", 3072 gives "3 KiB" and 1000 gives "1000 bytes"; zero skips both units
    // and gives "0 bytes".
    if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::unexpected<FileReadError> system_error(int error) {
    return std::unexpected(FileReadError{FileReadError::Kind::System, error});
}

}  // namespace

std::string FileReadError::text() const {
    switch (kind) {
        case Kind::NotRegular: return "not a regular file";
        case Kind::TooLarge: return "larger than " + size_text(limit);
        case Kind::System: break;
    }
    return std::error_code(error, std::system_category()).message();
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                            Links links) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. O_NOFOLLOW makes a symbolic
    // link in the last component fail with ELOOP.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const UniqueFd fd(::open(path.c_str(), flags));
    struct stat st {};
    if (!fd) {
        // A socket cannot be opened at all: say what it is rather than ENXIO.
        const int error = errno;
        // This stat looks the path up again by name, but it only chooses which error to report,
        // never what is read.
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return std::unexpected(FileReadError{FileReadError::Kind::NotRegular});
        return system_error(error);
    }
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadError{FileReadError::Kind::NotRegular});
    const FileReadError too_large{FileReadError::Kind::TooLarge, 0, limit};
    // A negative size is reported as too large rather than as a system error.
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) return std::unexpected(too_large);

    // The size may change while it is read: one byte past the limit tells a file that grew.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > limit) return std::unexpected(too_large);
            // The buffer doubles, is at least 4096 bytes and never exceeds limit + 1. For example,
            // with st_size 10 and limit 100, the buffer starts at 11 bytes. If those fill, it
            // grows to min(101, 4096) = 101. If that fills too, used is 101, which is over the
            // limit, so TooLarge is returned.
            bytes.resize(std::min(limit + 1, std::max<std::size_t>(2 * used, 4096)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            // A read cut short by a signal is simply retried.
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) return std::unexpected(too_large);
    // Trims the spare byte and any unused growth.
    bytes.resize(used);
    return bytes;
}

}  // namespace posix_fd
