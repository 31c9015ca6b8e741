/*
 * Tests read_regular_file against each kind of thing a path can name: a regular file under, at and
 * over its size limit, an empty or missing name, a FIFO, a directory, a character device, a
 * socket, and a symbolic link that is either followed or refused. Each case compares the whole
 * std::expected result, so the error kind and its extra fields must match as well as the content.
 * The test then checks the text each FileReadError gives.
 */
#include "posix_fd/regular_file.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using posix_fd::FileReadError;
using posix_fd::Links;
using posix_fd::read_regular_file;

// Every kind of file a name can stand for: only a regular one is read, and only up to the
// limit; nothing waits on a FIFO without a writer.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsLimit) {
    test_support::TempDir dir("regular-file-test.", "/tmp");
    const fs::path text = dir.path() / "text";
    std::ofstream(text) << "0123456789";
    const fs::path fifo = dir.path() / "fifo";
    // A plain open of a FIFO for reading blocks until a writer appears, so this case passes only
    // if the reader turns it away without opening it that way.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir.path() / "link";
    fs::create_symlink(text, link);
    const fs::path socket_path = dir.path() / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than sun_path is copied, so the zero-initialised address keeps its
    // terminating NUL.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const FileReadError not_regular{FileReadError::Kind::NotRegular};
    struct Case {
        const char* name;
        fs::path path;
        std::size_t limit;
        Links links;
        std::expected<std::string, FileReadError> expected;
    };
    // The text file holds ten bytes, so a limit of 10 still reads it and a limit of 9 fails as
    // TooLarge with 9 in its last field.
    const Case cases[] = {
        {"regular", text, 64, Links::Follow, "0123456789"},
        {"exactly the limit", text, 10, Links::Follow, "0123456789"},
        {"one byte over", text, 9, Links::Follow, std::unexpected(FileReadError{FileReadError::Kind::TooLarge, 0, 9})},
        {"empty name", "", 64, Links::Follow, std::unexpected(FileReadError{FileReadError::Kind::System, ENOENT})},
        {"missing", dir.path() / "missing", 64, Links::Follow,
         std::unexpected(FileReadError{FileReadError::Kind::System, ENOENT})},
        {"FIFO without a writer", fifo, 64, Links::Follow, std::unexpected(not_regular)},
        {"directory", dir.path(), 64, Links::Follow, std::unexpected(not_regular)},
        {"character device", "/dev/zero", 64, Links::Follow, std::unexpected(not_regular)},
        {"socket", socket_path, 64, Links::Follow, std::unexpected(not_regular)},
        {"link followed", link, 64, Links::Follow, "0123456789"},
        {"link refused", link, 64, Links::Refuse, std::unexpected(FileReadError{FileReadError::Kind::System, ELOOP})},
    };
    // Each row streams its name into a failure message, so a mismatch shows which row broke.
    for (const auto& c : cases) EXPECT_EQ(read_regular_file(c.path, c.limit, c.links), c.expected) << c.name;
    ::close(sock);

    EXPECT_EQ(not_regular.text(), "not a regular file");
    // The limit 1u << 20 is 1,048,576 bytes, which the text spells as 1 MiB.
    EXPECT_EQ((FileReadError{FileReadError::Kind::TooLarge, 0, 1u << 20}).text(), "larger than 1 MiB");
    // A System error's text is the platform's message for its errno, here ENOENT.
    EXPECT_EQ((FileReadError{FileReadError::Kind::System, ENOENT}).text(), "No such file or directory");
}

}  // namespace
