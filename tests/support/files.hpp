#pragma once
// Files that tests write and read back.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's content with the bytes.
inline void write_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Adds the bytes at the end of the file.
inline void append_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> b) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The read, write and execute bits of what the path leads to; 0 when there is nothing.
inline unsigned permission_bits(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Every entry below `dir` (itself included) with its type, permissions, owner, size, inode and
// modification time, one a line: two listings differ when anything there was made, removed,
// moved, changed or written. Empty when `dir` does not exist.
inline std::string tree_listing(const std::filesystem::path& dir) {
    std::string out;
    const auto line = [&](const std::filesystem::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        out += std::filesystem::relative(p, dir).string() + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_uid) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
    };
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return out;
    line(dir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) line(entry.path());
    return out;
}

}  // namespace test_support
