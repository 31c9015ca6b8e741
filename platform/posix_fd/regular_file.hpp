#pragma once
// Reading a file that someone else named (an environment variable, a setting): only a regular
// file, and only up to a size. Whatever else the name stands for, a FIFO that no one writes, a
// terminal, a device, a socket or a directory, is refused at once instead of waited on.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace posix_fd {

struct FileReadError {
    enum class Kind { System, NotRegular, TooLarge };
    Kind kind = Kind::System;
    int error = 0;          // errno, for System
    std::size_t limit = 0;  // for TooLarge

    // "No such file or directory", "not a regular file", "larger than 1 MiB".
    std::string text() const;
    friend bool operator==(const FileReadError&, const FileReadError&) = default;
};

enum class Links { Follow, Refuse };

// The whole of the regular file at `path`, at most `limit` bytes. The file is opened without
// waiting and judged by what was opened (fstat), so that nothing swapped in after a check is
// read; with Links::Refuse a symbolic link is refused (System with ELOOP).
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                            Links links = Links::Follow);

}  // namespace posix_fd
