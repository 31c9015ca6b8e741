// Chunks that expand beyond what one change may hold are refused as they are read, naming the
// bound they pass; at the bounds they load. Hostile ones are written column by column: a run
// length or a deflated stream that stands for far more than its bytes.
#include "crdt/limits.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "crdt/document.hpp"
#include "crdt/encoding.hpp"

namespace {

using crdt::Document;
using crdt::ObjType;
using crdt::ROOT;
using crdt::detail::write_sleb;
using crdt::detail::write_uleb;
using B = std::vector<std::uint8_t>;

B deflate_raw(const B& in) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    B out(deflateBound(&zs, in.size()));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A change chunk around `body`: as it is (type 1), or deflated (type 2).
B chunk(const B& body, bool deflated = false) {
    B hashed{1};
    write_uleb(hashed, body.size());
    hashed.insert(hashed.end(), body.begin(), body.end());
    std::uint8_t hash[32];
    EVP_Digest(hashed.data(), hashed.size(), hash, nullptr, EVP_sha256(), nullptr);
    const B payload = deflated ? deflate_raw(body) : body;
    B out{0x85, 0x6f, 0x4a, 0x83, hash[0], hash[1], hash[2], hash[3], std::uint8_t(deflated ? 2 : 1)};
    write_uleb(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The body of actor 01's first change, with `message` and the operation columns (id, data).
B body(const std::string& message, const std::vector<std::pair<std::uint32_t, B>>& columns) {
    B out{0, 1, 1, 1, 1, 0};  // no dependencies, actor 01, seq 1, start op 1, time 0
    write_uleb(out, message.size());
    out.insert(out.end(), message.begin(), message.end());
    out.push_back(0);  // no other actors
    write_uleb(out, columns.size());
    for (const auto& [id, data] : columns) {
        write_uleb(out, id);
        write_uleb(out, data.size());
    }
    for (const auto& [id, data] : columns) out.insert(out.end(), data.begin(), data.end());
    return out;
}

// `n` operations that put null at the root under `key`, each over the one before: runs of one
// value each.
B puts(std::uint64_t n, const std::string& key, const std::string& message = "") {
    const auto run = [](B& col, std::uint64_t count, std::uint64_t value) {
        write_sleb(col, static_cast<std::int64_t>(count));
        write_uleb(col, value);
    };
    B key_col, insert_col, action_col, meta_col, pred_group, pred_actor, pred_ctr;
    write_sleb(key_col, static_cast<std::int64_t>(n));
    write_uleb(key_col, key.size());
    key_col.insert(key_col.end(), key.begin(), key.end());
    write_uleb(insert_col, n);  // n falses
    run(action_col, n, 1);      // set
    run(meta_col, n, 0);        // null
    pred_group = {0x7f, 0};     // the first has none, then one each: the op before
    run(pred_group, n - 1, 1);
    run(pred_actor, n - 1, 0);
    run(pred_ctr, n - 1, 1);  // deltas
    return chunk(body(message, {{21, key_col},
                                {52, insert_col},
                                {66, action_col},
                                {86, meta_col},
                                {112, pred_group},
                                {113, pred_actor},
                                {115, pred_ctr}}));
}

// One change of this document's edits, as a replica reads it.
template <typename Edit>
B one_change(Edit&& edit) {
    Document doc(crdt::ActorId({1}));
    edit(doc);
    return doc.save();
}

B texts(std::vector<std::size_t> lengths) {
    return one_change([&](Document& doc) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const auto text = doc.put_object(ROOT, "t" + std::to_string(i), ObjType::Text).value();
            ASSERT_TRUE(doc.splice_text(text, 0, 0, std::string(lengths[i], 'a')));
        }
    });
}

B string_value(std::size_t bytes) {
    return one_change([&](Document& doc) { ASSERT_TRUE(doc.put(ROOT, "host", std::string(bytes, 'h'))); });
}

TEST(Limits, AChangeBeyondTheBoundsIsRefusedAsItIsReadAndOneAtThemLoads) {
    const std::size_t text = crdt::kMaxTextLength, value = crdt::kMaxValueBytes;
    // A message of what the change bytes allow: the change's bytes, not its operations, are
    // what the reader budgets.
    const std::string padding(64 * 1024, 'm');
    const B over_the_bytes = body(std::string(crdt::kMaxChangeBytes, 'm'), {});
    struct Case {
        const char* what;
        B bytes;
        std::string refusal;  // empty: it loads
    } cases[] = {
        {"a text at the bound", texts({text}), ""},
        {"two texts at the bound", texts({text, text}), ""},
        {"a text past the bound", texts({text + 1}), "more than 262144 insertions into one text or list"},
        {"a string at the bound", string_value(value), ""},
        {"a string past the bound", string_value(value + 1), "a key or value of 1048577 bytes, more than 1048576"},
        {"a key past the bound",
         one_change([&](Document& doc) { ASSERT_TRUE(doc.put(ROOT, std::string(value + 1, 'k'), true)); }),
         "a key or value of 1048577 bytes, more than 1048576"},
        {"operations past the bound", puts(crdt::kMaxChangeOps + 1, "k", padding),
         "more than 1048576 operations in one change"},
        {"a key repeated past the bytes", puts(17, std::string(value, 'k')),
         "more than 16777216 bytes of keys and values in one change"},
        {"a change past the bytes", chunk(over_the_bytes),
         "a change of " + std::to_string(over_the_bytes.size()) + " bytes, more than 16777216"},
        {"a deflated change past the bytes", chunk(over_the_bytes, true),
         "a chunk that inflates to more than 16777216 bytes"},
    };
    for (const auto& c : cases)
        [&] {
            SCOPED_TRACE(c.what);
            auto loaded = Document::load(c.bytes);
            if (c.refusal.empty()) {
                EXPECT_TRUE(loaded) << loaded.error().message;
                return;
            }
            ASSERT_FALSE(loaded) << "loaded";
            EXPECT_NE(loaded.error().message.find(c.refusal), std::string::npos) << loaded.error().message;
            EXPECT_FALSE(crdt::Change::from_bytes(c.bytes)) << "the one change alone is refused too";
        }();
}

}  // namespace
