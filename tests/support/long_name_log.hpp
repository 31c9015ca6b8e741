#pragma once
// Another device's log whose second change adds a connection named 10 MiB of "a": written with
// the automerge library (tests/interop/fixtures/long-name.log, made by `node check.mjs
// long-name`), its change deflated afresh every `block` bytes. With 256 the record is 410 KB, so
// that its size does not give away what it expands to; the fixture's own packing is 10 KB.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/files.hpp"
#include "zavo_ui/persist_log.hpp"

namespace test_support {

inline const std::filesystem::path kLongNameLog = std::filesystem::path(REMOTE_SOURCE_DIR) / "tests" / "interop" /
                                                  "fixtures" / "long-name.log";
inline constexpr const char* kLongNameId = "0b5e55ed-0000-4000-8000-00000000000a";
inline constexpr std::size_t kLongNameLength = 10u << 20;

inline zavo_ui::persist::Bytes long_name_log(std::size_t block = 256) {
    using zavo_ui::persist::Bytes;
    const std::string text = read_text(kLongNameLog);
    const Bytes file(text.begin(), text.end());
    const auto log = zavo_ui::persist::parse_log(file);
    if (log.records.size() != 2) throw std::runtime_error("long-name.log: expected two records");
    // Magic, checksum, type 2, the body's length, the deflated body.
    const auto chunk = log.records[1];
    std::size_t at = 9;
    while (chunk[at] & 0x80) ++at;
    const auto deflated = chunk.subspan(at + 1);

    Bytes body(kLongNameLength + 4096);
    z_stream in{};
    inflateInit2(&in, -15);
    in.next_in = const_cast<Bytef*>(deflated.data());
    in.avail_in = static_cast<uInt>(deflated.size());
    in.next_out = body.data();
    in.avail_out = static_cast<uInt>(body.size());
    const int done = inflate(&in, Z_FINISH);
    body.resize(in.total_out);
    inflateEnd(&in);
    if (done != Z_STREAM_END) throw std::runtime_error("long-name.log: the change does not inflate");

    Bytes packed(compressBound(static_cast<uLong>(body.size())) + body.size() / block * 16);
    z_stream out{};
    deflateInit2(&out, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.next_out = packed.data();
    out.avail_out = static_cast<uInt>(packed.size());
    for (std::size_t pos = 0; pos < body.size(); pos += block) {
        out.next_in = body.data() + pos;
        out.avail_in = static_cast<uInt>(std::min(block, body.size() - pos));
        deflate(&out, pos + block < body.size() ? Z_FULL_FLUSH : Z_FINISH);
    }
    packed.resize(out.total_out);
    deflateEnd(&out);

    Bytes record(chunk.begin(), chunk.begin() + 9);
    for (std::size_t n = packed.size();; n >>= 7) {
        record.push_back(static_cast<std::uint8_t>((n & 0x7f) | (n >> 7 ? 0x80 : 0)));
        if (!(n >> 7)) break;
    }
    record.insert(record.end(), packed.begin(), packed.end());
    const std::vector<Bytes> records = {Bytes(log.records[0].begin(), log.records[0].end()), record};
    return zavo_ui::persist::encode_log(records);
}

}  // namespace test_support
