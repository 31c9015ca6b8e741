/*
 * Encodes and decodes the binary chunks that changes travel in: a fixed four-byte prefix, the
 * first four bytes of a SHA-256 checksum, a type byte, a ULEB128 body length and the body.
 * decode_chunk is the entry point; it checks the checksum, inflates compressed change chunks, and
 * hands change bodies to decode_change_body and document bodies to decode_document, while
 * encode_change goes the other way and fills a ChangeData's hash and framed bytes from its
 * operations. Bodies store operations column by column, so each reader pulls one row from every
 * column per operation until all columns are done. An op_budget passed by reference through every
 * reader caps how many operations, predecessors and changes the input may yield, and Expansion
 * caps sizes within one change, so oversized input is refused as it is read. decode_document
 * rebuilds each change from a document's sorted operation table and checks the stored heads
 * against the hashes it recomputes.
 */
#include "crdt/change.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "crdt/encoding.hpp"
#include "crdt/limits.hpp"

namespace crdt::detail {

namespace {

Error err(std::string m) { return Error{std::move(m)}; }

// Every chunk starts with these four bytes; peek_change_hash and decode_chunk give up on any input
// that does not.
constexpr std::uint8_t magic[4] = {0x85, 0x6f, 0x4a, 0x83};
// The type byte that follows the checksum; a compressed chunk holds a deflated change body and is
// hashed and re-framed as a plain change.
constexpr std::uint8_t chunk_document = 0, chunk_change = 1, chunk_compressed = 2;

// Operation column ids: id << 4 | deflate bit << 3 | type.
enum ColumnSpec : std::uint32_t {
    // Worked through the layout above: KeyActor 17 is id 1 with type 1, KeyCtr 19 id 1 type 3,
    // KeyStr 21 id 1 type 5, so the key columns share one id; none of these values has the deflate
    // bit set, and Columns::get masks it off a stored id before comparing.
    ObjActor = 1,
    ObjCtr = 2,
    KeyActor = 17,
    KeyCtr = 19,
    KeyStr = 21,
    IdActor = 33,
    IdCtr = 35,
    Insert = 52,
    ActionCol = 66,
    ValMeta = 86,
    ValRaw = 87,
    PredGroup = 112,
    PredActor = 113,
    PredCtr = 115,
    SuccGroup = 128,
    SuccActor = 129,
    SuccCtr = 131,
};
// Bit 3 of a column id; when set, the column's data is raw deflate and must be inflated before
// decoding, which only document chunks allow.
constexpr std::uint32_t deflate_bit = 8;

// Hashes the chunk type byte, the body length as ULEB128 and then the body; the result is both the
// change hash and, through its first four bytes, the chunk checksum that frame writes.
ChangeHash sha256(std::uint8_t type, std::span<const std::uint8_t> body) {
    // Fetching the algorithm is costly in OpenSSL 3: once per thread, with one context.
    struct Hasher {
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Hasher() {
            EVP_MD_CTX_free(ctx);
            EVP_MD_free(md);
        }
    };
    // One Hasher per thread, freed at thread exit; EVP_DigestInit_ex2 resets the shared context on
    // every call, so a previous digest never leaks into the next.
    thread_local Hasher hasher;
    // Room for the type byte plus ten ULEB128 bytes, enough for any 64-bit length at seven bits
    // per byte.
    std::uint8_t head[11] = {type};
    std::size_t n = 1;
    // Seven bits per byte, low bits first, high bit set while more follow; a 300-byte body gives
    // 300 & 0x7f = 44 with the high bit, then 300 >> 7 = 2, so the head is type, 0xAC, 0x02 and n
    // ends at 3.
    for (std::uint64_t v = body.size();; v >>= 7) {
        head[n++] = static_cast<std::uint8_t>((v & 0x7f) | (v >> 7 ? 0x80 : 0));
        if (!(v >> 7)) break;
    }
    ChangeHash h;
    EVP_DigestInit_ex2(hasher.ctx, hasher.md, nullptr);
    EVP_DigestUpdate(hasher.ctx, head, n);
    EVP_DigestUpdate(hasher.ctx, body.data(), body.size());
    EVP_DigestFinal_ex(hasher.ctx, h.bytes.data(), nullptr);
    return h;
}

// Lays out prefix, four checksum bytes, type, ULEB128 length and body, the same layout
// decode_chunk and peek_change_hash read back.
std::vector<std::uint8_t> frame(std::uint8_t type, std::span<const std::uint8_t> body, const ChangeHash& hash) {
    std::vector<std::uint8_t> out(magic, magic + 4);
    out.insert(out.end(), hash.bytes.begin(), hash.bytes.begin() + 4);
    out.push_back(type);
    write_uleb(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A ULEB128 length followed by the bytes, the form decode_change_body reads actors and the message
// in.
void write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
    write_uleb(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
}

// The inflated bytes, refused once they pass `limit`.
Result<std::vector<std::uint8_t>> inflate_raw(std::span<const std::uint8_t> in, std::size_t limit) {
    // A window of -15 tells zlib to read raw deflate with no zlib header or trailer.
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return std::unexpected(err("cannot start decompression"));
    std::vector<std::uint8_t> out;
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Checked before every round, so output that reached limit + 1 in the last round is
        // refused here.
        if (out.size() > limit) {
            inflateEnd(&zs);
            return std::unexpected(
                err("a chunk that inflates to more than " + std::to_string(kMaxChangeBytes) + " bytes"));
        }
        // One byte past the limit tells a stream that passes it from one that ends there.
        std::size_t chunk = std::min<std::size_t>(std::max<std::size_t>(out.size(), 4096), limit + 1 - out.size());
        std::size_t old = out.size();
        out.resize(old + chunk);
        zs.next_out = out.data() + old;
        zs.avail_out = static_cast<uInt>(chunk);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Shrinks the buffer to the bytes inflate actually wrote, so `out` never carries unused
        // zeros into the next round or the result.
        out.resize(old + chunk - zs.avail_out);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::unexpected(err("corrupt compressed data"));
        }
        // Inflate stopped with all input used and output room left but no stream end, so the data
        // ended mid-stream and is reported as truncated.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            return std::unexpected(err("truncated compressed data"));
        }
    }
    inflateEnd(&zs);
    return out;
}

// The columns of one chunk as (id, data) pairs; data of plain columns points into the input, data
// of deflated columns into `inflated`, so a Columns must not outlive the input it was read from.
struct Columns {
    std::vector<std::pair<std::uint32_t, std::span<const std::uint8_t>>> list;
    std::vector<std::vector<std::uint8_t>> inflated;  // owns the data of deflated columns
    // Returns the first column whose id matches `spec` once the deflate bit is masked off; a
    // column the chunk does not hold gives an empty span.
    std::span<const std::uint8_t> get(std::uint32_t spec) const {
        for (const auto& [s, d] : list)
            if ((s & ~deflate_bit) == spec) return d;
        return {};
    }
};

using ColumnMeta = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// Column ids and lengths, unique and in order.
Result<ColumnMeta> read_column_meta(Reader& r, bool allow_deflate) {
    auto n = r.uleb();
    if (!n) return std::unexpected(n.error());
    // Each column needs at least one byte for its id and one for its length, so a count above half
    // the remaining bytes cannot be genuine and is refused before reserving.
    if (*n > r.remaining() / 2) return std::unexpected(err("too many columns"));
    ColumnMeta specs;
    specs.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto spec = r.uleb();
        if (!spec) return std::unexpected(spec.error());
        auto len = r.uleb();
        if (!len) return std::unexpected(len.error());
        // Ids above 32 bits are refused before the narrowing cast below could wrap them.
        if (*spec > UINT32_MAX) return std::unexpected(err("column id out of range"));
        auto s = static_cast<std::uint32_t>(*spec);
        if ((s & deflate_bit) && !allow_deflate) return std::unexpected(err("compressed column in a change chunk"));
        // Ids, deflate bit masked, must strictly increase, which refuses duplicates as well as
        // misordering; encode_change writes its columns in this order.
        if (!specs.empty() && (specs.back().first & ~deflate_bit) >= (s & ~deflate_bit))
            return std::unexpected(err("columns not in order"));
        // All lengths come before any data, so a single length larger than everything left can
        // already be refused here.
        if (*len > r.remaining()) return std::unexpected(err("column data too short"));
        specs.emplace_back(s, *len);
    }
    return specs;
}

// The data of the columns described by `meta`, inflating deflated ones; what they inflate to
// comes out of `inflatable`.
Result<Columns> read_column_data(Reader& r, const ColumnMeta& meta, std::size_t& inflatable) {
    // Each deflated column may inflate only to what `inflatable` still allows and then takes its
    // size out of it, so all the deflated columns of a chunk share one limit.
    Columns cols;
    cols.list.reserve(meta.size());
    for (const auto& [s, len] : meta) {
        auto data = r.bytes(len);
        if (!data) return std::unexpected(err("column data too short"));
        if (s & deflate_bit) {
            auto z = inflate_raw(*data, inflatable);
            if (!z) return std::unexpected(z.error());
            inflatable -= z->size();
            cols.inflated.push_back(std::move(*z));
            cols.list.emplace_back(s, cols.inflated.back());
        } else {
            cols.list.emplace_back(s, *data);
        }
    }
    // The spans into `inflated` stay valid: its vectors' buffers do not move with the outer vector.
    return cols;
}

// An actor index, refusing nulls and indices outside the table.
Result<std::uint32_t> actor_of(const Result<std::optional<std::uint64_t>>& v, std::size_t actors, const char* what) {
    // Fails on a decoder error, on a null, and on an index not below the size of the actor table;
    // only then is it narrowed to 32 bits.
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(err(std::string("missing ") + what));
    if (**v >= actors) return std::unexpected(err(std::string(what) + " out of range"));
    return static_cast<std::uint32_t>(**v);
}

// Zero and negative counters are refused because a counter of 0 is how an OpRef marks the root
// object or the list head, as encode_change shows.
Result<std::uint64_t> counter_of(const Result<std::optional<std::int64_t>>& v, const char* what) {
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(err(std::string("missing ") + what));
    if (**v <= 0) return std::unexpected(err(std::string(what) + " is not positive"));
    return static_cast<std::uint64_t>(**v);
}

// Declares `var` in the enclosing scope and returns its error early, so every TRY in one scope
// needs its own name.
#define TRY(var, expr) \
    auto var = (expr); \
    if (!var) return std::unexpected(var.error())

// Combines counter and actor into one hash for the unordered maps keyed by OpRef, multiplying the
// counter by a fixed odd constant before mixing in the actor.
struct OpRefHash {
    std::size_t operator()(const OpRef& r) const noexcept {
        return std::hash<std::uint64_t>{}(r.counter * 0x9E3779B97F4A7C15ULL ^ r.actor);
    }
};

Error too_many_operations() { return err("more than " + std::to_string(kMaxChangeOps) + " operations in one change"); }

// What a chunk expands to as it is read, refused once past the bounds of limits.hpp: its
// operations, the insertions into each text or list, and the bytes of its keys and values
// (a run-length column repeats a key without its bytes repeating).
class Expansion {
public:
    // One operation as read.
    Result<void> add(const ChangeOp& op) {
        // Counts every operation of the chunk, including the delete operations decode_document
        // rebuilds.
        if (++ops_ > kMaxChangeOps) return std::unexpected(too_many_operations());
        // Keys and string, bytes or unknown values count toward the byte bound; other value kinds
        // add nothing.
        if (op.key_str)
            if (auto ok = add_bytes(op.key_str->size()); !ok) return ok;
        if (const auto* s = std::get_if<std::string>(&op.value)) {
            if (auto ok = add_bytes(s->size()); !ok) return ok;
        } else if (const auto* b = std::get_if<Bytes>(&op.value)) {
            if (auto ok = add_bytes(b->size()); !ok) return ok;
        } else if (const auto* u = std::get_if<Unknown>(&op.value)) {
            if (auto ok = add_bytes(u->bytes.size()); !ok) return ok;
        }
        // Only insertions count toward the per-object bound.
        if (!op.insert) return {};
        // Insertions come in runs into one object.
        if (last_ == nullptr || !(last_obj_ == op.obj)) {
            last_ = &inserts_[op.obj];
            last_obj_ = op.obj;
        }
        // The bound is per object within one chunk, not across the document.
        if (++*last_ > kMaxTextLength)
            return std::unexpected(
                err("more than " + std::to_string(kMaxTextLength) + " insertions into one text or list in one change"));
        return {};
    }

    // A key or value, or other text the chunk holds.
    Result<void> add_bytes(std::size_t n) {
        // A single oversized key or value is refused on its own, before it is added to the running
        // total.
        if (n > kMaxValueBytes)
            return std::unexpected(
                err("a key or value of " + std::to_string(n) + " bytes, more than " + std::to_string(kMaxValueBytes)));
        if ((bytes_ += n) > kMaxChangeBytes)
            return std::unexpected(
                err("more than " + std::to_string(kMaxChangeBytes) + " bytes of keys and values in one change"));
        return {};
    }

private:
    // Totals for the whole chunk; each Expansion is made fresh for one change body or one
    // document.
    std::size_t ops_ = 0, bytes_ = 0;
    std::unordered_map<OpRef, std::size_t, OpRefHash> inserts_;
    OpRef last_obj_;
    // Points into an unordered_map node, which a rehash does not move, so it stays valid as new
    // objects are added.
    std::size_t* last_ = nullptr;  // the count of last_obj_'s insertions; node-based, so it stays
};

// The operations of a chunk as its action column counts them (nullopt when it is malformed),
// before any is read; more than one change may hold are refused.
Result<std::optional<std::uint64_t>> count_ops(std::span<const std::uint8_t> action_column) {
    // Counts the operations from the action column alone, so an oversized change is refused before
    // any operation is decoded.
    const auto n = count_uleb_rle(action_column);
    if (n && *n > kMaxChangeOps) return std::unexpected(too_many_operations());
    return n;
}

// Reads the body in order: dependency hashes, the author, sequence number, start op, time,
// message, the other actors, the column metadata and data, then any trailing bytes kept verbatim
// as `extra` so that encode_change reproduces the same hash.
Result<ChangeData> decode_change_body(std::span<const std::uint8_t> body, std::size_t& op_budget) {
    Reader r(body);
    ChangeData c;
    TRY(ndeps, r.uleb());
    // Every dependency takes 32 bytes, so a count that fits the remaining bytes ensures each
    // r.bytes(32) below finds its data.
    if (*ndeps > r.remaining() / 32) return std::unexpected(err("dependency list too short"));
    for (std::uint64_t i = 0; i < *ndeps; ++i) {
        ChangeHash h;
        auto b = *r.bytes(32);
        std::copy(b.begin(), b.end(), h.bytes.begin());
        c.deps.push_back(h);
    }
    TRY(alen, r.uleb());
    TRY(abytes, r.bytes(*alen));
    // The author becomes actors[0]; every actor index in the operation columns refers to this
    // table, author first.
    if (abytes->empty()) return std::unexpected(err("change without an actor"));
    c.actors.emplace_back(std::vector<std::uint8_t>(abytes->begin(), abytes->end()));
    TRY(seq, r.uleb());
    TRY(start, r.uleb());
    TRY(time, r.sleb());
    TRY(mlen, r.uleb());
    TRY(mbytes, r.bytes(*mlen));
    c.seq = *seq;
    c.start_op = *start;
    c.time = *time;
    // An empty message stays absent; encode_change writes an absent message as length 0, so both
    // read back the same.
    if (!mbytes->empty()) c.message = std::string(mbytes->begin(), mbytes->end());
    TRY(nactors, r.uleb());
    // Each actor needs at least one length byte, so a count above the remaining bytes cannot be
    // genuine.
    if (*nactors > r.remaining()) return std::unexpected(err("actor list too short"));
    if (*nactors > kMaxChangeOps) return std::unexpected(err("more actors than one change may name"));
    for (std::uint64_t i = 0; i < *nactors; ++i) {
        TRY(len, r.uleb());
        TRY(bytes, r.bytes(*len));
        if (bytes->empty()) return std::unexpected(err("empty actor id"));
        c.actors.emplace_back(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    }
    // Change chunks may not hold deflated columns, so nothing is ever inflated here and the
    // inflating limit can be 0.
    TRY(meta, read_column_meta(r, false));
    std::size_t no_inflating = 0;
    TRY(cols, read_column_data(r, *meta, no_inflating));
    // Bytes after the columns are kept as `extra`; encode_change appends them after the columns
    // again.
    auto rest = r.rest();
    c.extra.assign(rest.begin(), rest.end());

    RleDecoder<std::uint64_t> obj_actor(cols->get(ObjActor)), obj_ctr(cols->get(ObjCtr)),
        key_actor(cols->get(KeyActor)), action(cols->get(ActionCol)), pred_group(cols->get(PredGroup)),
        pred_actor(cols->get(PredActor));
    DeltaDecoder key_ctr(cols->get(KeyCtr)), pred_ctr(cols->get(PredCtr));
    RleDecoder<std::string> key_str(cols->get(KeyStr));
    BooleanDecoder insert(cols->get(Insert));
    ValueDecoder value(cols->get(ValMeta), cols->get(ValRaw));
    const std::size_t nact = c.actors.size();
    TRY(counted, count_ops(cols->get(ActionCol)));
    // Reserving only when the counted operations fit the remaining budget keeps a header that
    // claims many operations from forcing a large allocation.
    if (*counted && **counted <= op_budget) c.ops.reserve(static_cast<std::size_t>(**counted));
    Expansion expansion;
    auto more = [&] {
        return !(obj_actor.done() && obj_ctr.done() && key_actor.done() && key_ctr.done() && key_str.done() &&
                 insert.done() && action.done() && value.done() && pred_group.done() && pred_actor.done() &&
                 pred_ctr.done());
    };
    // Rows are read while any column still holds data, one value from each column per operation.
    while (more()) {
        // Each operation spends one unit of the budget the caller shares across everything decoded
        // from the same input.
        if (op_budget == 0) return std::unexpected(err("too many operations for the size of the input"));
        --op_budget;
        ChangeOp& op = c.ops.emplace_back();
        TRY(oa, obj_actor.next());
        TRY(oc, obj_ctr.next());
        // Object actor and counter are null together for the root object, which keeps the default
        // OpRef; one null and one set is refused.
        if (oa->has_value() != oc->has_value()) return std::unexpected(err("half an object id"));
        if (oa->has_value()) {
            if (**oa >= nact) return std::unexpected(err("object actor out of range"));
            if (**oc == 0) return std::unexpected(err("object counter is zero"));
            op.obj = OpRef{**oc, static_cast<std::uint32_t>(**oa)};
        }
        TRY(ks, key_str.next());
        TRY(ka, key_actor.next());
        TRY(kc, key_ctr.next());
        // A key is either a string, or a list element: counter 0 with no actor is the head, and a
        // positive counter needs an actor inside the table.
        if (ks->has_value()) {
            if (ka->has_value() || kc->has_value()) return std::unexpected(err("key is both a string and an element"));
            op.key_str = std::move(**ks);
        } else {
            if (!kc->has_value()) return std::unexpected(err("operation without a key"));
            if (**kc == 0) {
                if (ka->has_value()) return std::unexpected(err("head element with an actor"));
            } else {
                if (**kc < 0) return std::unexpected(err("negative element counter"));
                if (!ka->has_value() || **ka >= nact) return std::unexpected(err("element actor out of range"));
                op.key_elem = OpRef{static_cast<std::uint64_t>(**kc), static_cast<std::uint32_t>(**ka)};
            }
        }
        TRY(ins, insert.next());
        op.insert = *ins;
        TRY(act, action.next());
        if (!act->has_value()) return std::unexpected(err("operation without an action"));
        op.action = **act;
        TRY(val, value.next());
        op.value = std::move(*val);
        TRY(np, pred_group.next());
        // A null predecessor count means none; each predecessor also spends one unit of the
        // budget.
        std::uint64_t n = np->value_or(0);
        if (n > op_budget) return std::unexpected(err("too many predecessors for the size of the input"));
        op_budget -= static_cast<std::size_t>(n);
        for (std::uint64_t k = 0; k < n; ++k) {
            TRY(pa, actor_of(pred_actor.next(), nact, "predecessor actor"));
            TRY(pc, counter_of(pred_ctr.next(), "predecessor counter"));
            op.pred.push_back(OpRef{*pc, *pa});
        }
        // The bounds are checked after each operation, so an oversized change stops as soon as it
        // passes one.
        TRY(within, expansion.add(op));
    }
    c.op_count = c.ops.size();
    return c;
}

}  // namespace

// Writes every operation into the column encoders in operation order, drops empty columns, and
// builds the body in the layout decode_change_body reads; it needs at least one actor, the author
// at the front, and sets the hash, framed bytes and op_count.
void encode_change(ChangeData& c) {
    RleEncoder<std::uint64_t> obj_actor, obj_ctr, key_actor, action, pred_group, pred_actor;
    DeltaEncoder key_ctr, pred_ctr;
    RleEncoder<std::string> key_str;
    BooleanEncoder insert;
    ValueEncoder value;
    for (const auto& op : c.ops) {
        // A counter of 0 is the root object, written as nulls in both object columns.
        if (op.obj.counter == 0) {
            obj_actor.append_null();
            obj_ctr.append_null();
        } else {
            obj_actor.append(op.obj.actor);
            obj_ctr.append(op.obj.counter);
        }
        if (op.key_str) {
            key_actor.append_null();
            key_ctr.append_null();
            key_str.append(*op.key_str);
        } else {
            // The list head has counter 0 and is written as a null actor with counter 0, the shape
            // decode_change_body reads back as the head.
            if (op.key_elem.counter == 0)
                key_actor.append_null();
            else
                key_actor.append(op.key_elem.actor);
            key_ctr.append(static_cast<std::int64_t>(op.key_elem.counter));
            key_str.append_null();
        }
        insert.append(op.insert);
        action.append(op.action);
        value.append(op.value);
        // The predecessor count is written for every operation, 0 included, so the predecessor
        // actor and counter columns stay aligned with it.
        pred_group.append(op.pred.size());
        for (const auto& p : op.pred) {
            pred_actor.append(p.actor);
            pred_ctr.append(static_cast<std::int64_t>(p.counter));
        }
    }
    // Pushed in ascending id order, the order read_column_meta requires.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> cols;
    cols.emplace_back(ObjActor, obj_actor.finish());
    cols.emplace_back(ObjCtr, obj_ctr.finish());
    cols.emplace_back(KeyActor, key_actor.finish());
    cols.emplace_back(KeyCtr, key_ctr.finish());
    cols.emplace_back(KeyStr, key_str.finish());
    cols.emplace_back(Insert, insert.finish());
    cols.emplace_back(ActionCol, action.finish());
    cols.emplace_back(ValMeta, value.finish_meta());
    cols.emplace_back(ValRaw, value.finish_raw());
    cols.emplace_back(PredGroup, pred_group.finish());
    cols.emplace_back(PredActor, pred_actor.finish());
    cols.emplace_back(PredCtr, pred_ctr.finish());
    // Dropped columns are read back as empty spans through Columns::get.
    std::erase_if(cols, [](const auto& col) { return col.second.empty(); });

    std::vector<std::uint8_t> body;
    write_uleb(body, c.deps.size());
    for (const auto& d : c.deps) body.insert(body.end(), d.bytes.begin(), d.bytes.end());
    write_bytes(body, c.actors.front().to_bytes());
    write_uleb(body, c.seq);
    write_uleb(body, c.start_op);
    write_sleb(body, c.time);
    if (c.message)
        write_bytes(body, std::span(reinterpret_cast<const std::uint8_t*>(c.message->data()), c.message->size()));
    else
        write_uleb(body, 0);
    // The author was written above, so only the others are counted here.
    write_uleb(body, c.actors.size() - 1);
    for (std::size_t i = 1; i < c.actors.size(); ++i) write_bytes(body, c.actors[i].to_bytes());
    write_uleb(body, cols.size());
    for (const auto& [spec, data] : cols) {
        write_uleb(body, spec);
        write_uleb(body, data.size());
    }
    for (const auto& [spec, data] : cols) body.insert(body.end(), data.begin(), data.end());
    body.insert(body.end(), c.extra.begin(), c.extra.end());
    // The hash covers the type byte and the body, matching what decode_chunk checks.
    c.hash = sha256(chunk_change, body);
    c.bytes = frame(chunk_change, body, c.hash);
    c.op_count = c.ops.size();
}

Result<std::vector<ChangeData>> decode_document(std::span<const std::uint8_t> body, std::size_t& op_budget);

// Succeeds only for an uncompressed change chunk whose checksum matches, giving its hash and the
// bytes it spans; any other input gives nullopt without decoding the body.
std::optional<std::pair<ChangeHash, std::size_t>> peek_change_hash(std::span<const std::uint8_t> input) {
    Reader r(input);
    auto m = r.bytes(4);
    if (!m || !std::equal(m->begin(), m->end(), magic)) return std::nullopt;
    auto checksum = r.bytes(4);
    auto type = r.byte();
    if (!checksum || !type || *type != chunk_change) return std::nullopt;
    auto len = r.uleb();
    if (!len) return std::nullopt;
    auto body = r.bytes(*len);
    if (!body) return std::nullopt;
    auto hash = sha256(chunk_change, *body);
    if (!std::equal(checksum->begin(), checksum->end(), hash.bytes.begin())) return std::nullopt;
    return std::pair{hash, r.pos()};
}

// `consumed` covers header and body, so callers can read chunks back to back from one buffer.
Result<ChunkResult> decode_chunk(std::span<const std::uint8_t> input, std::size_t& op_budget) {
    Reader r(input);
    TRY(m, r.bytes(4));
    if (!std::equal(m->begin(), m->end(), magic))
        return std::unexpected(err("not an automerge chunk (bad magic bytes)"));
    TRY(checksum, r.bytes(4));
    TRY(type, r.byte());
    TRY(len, r.uleb());
    TRY(body, r.bytes(*len));
    ChunkResult out;
    out.consumed = r.pos();
    auto check = [&](const ChangeHash& h) { return std::equal(checksum->begin(), checksum->end(), h.bytes.begin()); };
    switch (*type) {
        case chunk_change:
        case chunk_compressed: {
            std::vector<std::uint8_t> inflated;
            std::span<const std::uint8_t> plain = *body;
            // A compressed chunk may inflate only up to the change limit, and the budget grows by
            // kOpsPerByte for each byte gained, so compressed input may yield as many operations
            // as its plain form would.
            if (*type == chunk_compressed) {
                TRY(z, inflate_raw(*body, kMaxChangeBytes));
                inflated = std::move(*z);
                plain = inflated;
                op_budget += kOpsPerByte * (plain.size() - std::min(plain.size(), body->size()));
            } else if (plain.size() > kMaxChangeBytes) {
                return std::unexpected(err("a change of " + std::to_string(plain.size()) + " bytes, more than " +
                                           std::to_string(kMaxChangeBytes)));
            }
            // Compressed or not, the hash is taken over the plain body under the change type.
            auto hash = sha256(chunk_change, plain);
            if (!check(hash)) return std::unexpected(err("checksum mismatch"));
            TRY(c, decode_change_body(plain, op_budget));
            c->hash = hash;
            // The chunk is stored re-framed as an uncompressed change, whichever form it arrived
            // in.
            c->bytes = frame(chunk_change, plain, hash);
            out.changes.push_back(std::move(*c));
            return out;
        }
        case chunk_document: {
            // The limit applies to the stored body; deflated columns inside it are bounded
            // separately in decode_document.
            if (body->size() > kMaxChangeBytes)
                return std::unexpected(err("a document of " + std::to_string(body->size()) + " bytes, more than " +
                                           std::to_string(kMaxChangeBytes)));
            // A document's checksum is taken under the document type byte.
            if (!check(sha256(chunk_document, *body))) return std::unexpected(err("checksum mismatch"));
            TRY(changes, decode_document(*body, op_budget));
            out.changes = std::move(*changes);
            return out;
        }
        default: return std::unexpected(err("unknown chunk type " + std::to_string(*type)));
    }
}

// The budget follows the input's size; exactly one chunk must fill the input, and a document chunk
// holding exactly one change passes as well.
Result<ChangeData> decode_change(std::span<const std::uint8_t> bytes) {
    std::size_t budget = op_budget_for(bytes.size());
    auto chunk = decode_chunk(bytes, budget);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->consumed != bytes.size()) return std::unexpected(err("trailing bytes after the change chunk"));
    if (chunk->changes.size() != 1) return std::unexpected(err("not a single change chunk"));
    return std::move(chunk->changes.front());
}

namespace {

enum ChangeColumnSpec : std::uint32_t {
    ChActor = 1,
    ChSeq = 3,
    ChMaxOp = 19,
    ChTime = 35,
    ChMessage = 53,
    ChDepsGroup = 64,
    ChDepsIndex = 67,
    ChExtraMeta = 86,
    ChExtraRaw = 87,
};

// One row of a document's change table: `actor` and `deps` are indices into the document's actor
// and change tables, and `ops` is filled later from the operation table.
struct DocChange {
    std::uint32_t actor = 0;
    std::uint64_t seq = 0, max_op = 0;
    std::int64_t time = 0;
    std::optional<std::string> message;
    std::vector<std::uint64_t> deps;
    std::vector<std::uint8_t> extra;
    std::vector<std::size_t> ops;  // indices into the operation table
};

// An operation of a document chunk, actors as indices into the document's actor table.
struct DocOpRow {
    // The operation's own id, stored in document chunks; a change chunk derives it from start_op
    // and the operation's position.
    OpRef id;
    ChangeOp op;
};

// Predecessors are sorted with this before their actor indices are made local to each rebuilt
// change.
bool lamport_less(const OpRef& a, const OpRef& b) {
    // Document actor indices follow the byte order of the actors.
    return a.counter != b.counter ? a.counter < b.counter : a.actor < b.actor;
}

// Each change and each dependency spends one unit of both the budget and a document-wide count, so
// neither can grow past what the input allows.
Result<std::vector<DocChange>> read_doc_changes(const Columns& cols, std::size_t nactors, std::size_t& budget,
                                                Expansion& expansion) {
    RleDecoder<std::uint64_t> actor(cols.get(ChActor)), deps_group(cols.get(ChDepsGroup));
    DeltaDecoder seq(cols.get(ChSeq)), max_op(cols.get(ChMaxOp)), time(cols.get(ChTime)),
        deps_index(cols.get(ChDepsIndex));
    RleDecoder<std::string> message(cols.get(ChMessage));
    ValueDecoder extra(cols.get(ChExtraMeta), cols.get(ChExtraRaw));
    std::vector<DocChange> out;
    std::size_t listed = 0;  // changes and dependencies
    const auto list = [&](std::uint64_t n) -> Result<void> {
        if (n > budget) return std::unexpected(err("too many changes for the size of the input"));
        budget -= static_cast<std::size_t>(n);
        if ((listed += n) > kMaxChangeOps)
            return std::unexpected(
                err("more than " + std::to_string(kMaxChangeOps) + " changes and dependencies in one document"));
        return {};
    };
    while (!(actor.done() && seq.done() && max_op.done() && time.done() && message.done() && deps_group.done() &&
             deps_index.done() && extra.done())) {
        TRY(one, list(1));
        DocChange c;
        TRY(a, actor_of(actor.next(), nactors, "change actor"));
        c.actor = *a;
        TRY(sq, seq.next());
        TRY(mo, max_op.next());
        // A change must have a positive sequence number and a max op of at least 0.
        if (!*sq || **sq <= 0 || !*mo || **mo < 0)
            return std::unexpected(err("change without a sequence number or max op"));
        c.seq = static_cast<std::uint64_t>(**sq);
        c.max_op = static_cast<std::uint64_t>(**mo);
        TRY(t, time.next());
        // A null time is read as 0.
        c.time = t->value_or(0);
        TRY(m, message.next());
        if (*m && !(*m)->empty()) {
            TRY(within, expansion.add_bytes((*m)->size()));
            c.message = std::move(**m);
        }
        TRY(nd, deps_group.next());
        std::uint64_t n = nd->value_or(0);
        TRY(deps, list(n));
        for (std::uint64_t k = 0; k < n; ++k) {
            TRY(d, deps_index.next());
            if (!*d || **d < 0) return std::unexpected(err("missing dependency index"));
            c.deps.push_back(static_cast<std::uint64_t>(**d));
        }
        // Only bytes or unknown values become `extra`; any other value kind leaves it empty.
        TRY(x, extra.next());
        if (auto b = std::get_if<Bytes>(&*x))
            c.extra = std::move(*b);
        else if (auto u = std::get_if<Unknown>(&*x))
            c.extra = std::move(u->bytes);
        TRY(within, expansion.add_bytes(c.extra.size()));
        out.push_back(std::move(c));
    }
    return out;
}

// Reads the document's operation table; unlike a change body each row carries its own id, and its
// successor columns are read into `pred` for decode_document to invert.
Result<std::vector<DocOpRow>> read_doc_ops(const Columns& cols, std::size_t nactors, std::size_t& budget,
                                           Expansion& expansion) {
    RleDecoder<std::uint64_t> obj_actor(cols.get(ObjActor)), obj_ctr(cols.get(ObjCtr)), key_actor(cols.get(KeyActor)),
        id_actor(cols.get(IdActor)), action(cols.get(ActionCol)), succ_group(cols.get(SuccGroup)),
        succ_actor(cols.get(SuccActor));
    DeltaDecoder key_ctr(cols.get(KeyCtr)), id_ctr(cols.get(IdCtr)), succ_ctr(cols.get(SuccCtr));
    RleDecoder<std::string> key_str(cols.get(KeyStr));
    BooleanDecoder insert(cols.get(Insert));
    ValueDecoder value(cols.get(ValMeta), cols.get(ValRaw));
    std::vector<DocOpRow> rows;
    // Successors: pairs of (row, successor id), turned into predecessors by the caller.
    while (!(obj_actor.done() && obj_ctr.done() && key_actor.done() && key_ctr.done() && key_str.done() &&
             id_actor.done() && id_ctr.done() && insert.done() && action.done() && value.done() && succ_group.done() &&
             succ_actor.done() && succ_ctr.done())) {
        if (budget == 0) return std::unexpected(err("too many operations for the size of the input"));
        --budget;
        DocOpRow row;
        auto& op = row.op;
        TRY(oa, obj_actor.next());
        TRY(oc, obj_ctr.next());
        if (oa->has_value() != oc->has_value()) return std::unexpected(err("half an object id"));
        if (oa->has_value()) {
            if (**oa >= nactors || **oc == 0) return std::unexpected(err("bad object id"));
            op.obj = OpRef{**oc, static_cast<std::uint32_t>(**oa)};
        }
        TRY(ks, key_str.next());
        TRY(ka, key_actor.next());
        TRY(kc, key_ctr.next());
        if (ks->has_value()) {
            op.key_str = std::move(**ks);
        } else {
            if (!kc->has_value() || **kc < 0) return std::unexpected(err("operation without a key"));
            if (**kc > 0) {
                if (!ka->has_value() || **ka >= nactors) return std::unexpected(err("element actor out of range"));
                op.key_elem = OpRef{static_cast<std::uint64_t>(**kc), static_cast<std::uint32_t>(**ka)};
            }
        }
        TRY(ia, actor_of(id_actor.next(), nactors, "operation actor"));
        TRY(ic, counter_of(id_ctr.next(), "operation counter"));
        row.id = OpRef{*ic, *ia};
        TRY(ins, insert.next());
        op.insert = *ins;
        TRY(act, action.next());
        if (!*act) return std::unexpected(err("operation without an action"));
        // Document chunks hold no delete operations; decode_document rebuilds them from successors
        // that name no stored operation.
        if (**act == Del) return std::unexpected(err("explicit delete in a document chunk"));
        op.action = **act;
        TRY(val, value.next());
        op.value = std::move(*val);
        TRY(ns, succ_group.next());
        std::uint64_t n = ns->value_or(0);
        if (n > budget) return std::unexpected(err("too many successors for the size of the input"));
        budget -= static_cast<std::size_t>(n);
        for (std::uint64_t k = 0; k < n; ++k) {
            TRY(sa, actor_of(succ_actor.next(), nactors, "successor actor"));
            TRY(sc, counter_of(succ_ctr.next(), "successor counter"));
            // Kept in pred until the caller inverts the relation.
            op.pred.push_back(OpRef{*sc, *sa});
        }
        TRY(within, expansion.add(op));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// A document chunk stores the operations of all its changes sorted by object and key, with
// successors instead of predecessors and without delete operations; this rebuilds each change
// as its author wrote it, so that re-encoding it gives back its hash.
Result<std::vector<ChangeData>> decode_document(std::span<const std::uint8_t> body, std::size_t& budget) {
    // Reads the actors, heads and two column tables, inverts successors into predecessors, groups
    // operations into their changes, and re-encodes each change after its dependencies so each
    // one's hash can be compared against the heads.
    Reader r(body);
    TRY(nactors, r.uleb());
    if (*nactors > r.remaining()) return std::unexpected(err("actor list too short"));
    std::vector<ActorId> actors;
    for (std::uint64_t i = 0; i < *nactors; ++i) {
        TRY(len, r.uleb());
        TRY(bytes, r.bytes(*len));
        if (bytes->empty()) return std::unexpected(err("empty actor id"));
        actors.emplace_back(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
        // Actors must strictly increase in byte order, which lets lamport_less order operations by
        // actor index alone.
        if (actors.size() > 1 && !(actors[actors.size() - 2] < actors.back()))
            return std::unexpected(err("document actors not in order"));
    }
    TRY(nheads, r.uleb());
    // Each head takes 32 bytes, so the count must fit what remains before the unchecked reads
    // below.
    if (*nheads > r.remaining() / 32) return std::unexpected(err("head list too short"));
    std::vector<ChangeHash> heads(static_cast<std::size_t>(*nheads));
    for (auto& h : heads) {
        auto b = *r.bytes(32);
        std::copy(b.begin(), b.end(), h.bytes.begin());
    }
    TRY(change_meta, read_column_meta(r, true));
    TRY(op_meta, read_column_meta(r, true));
    // A document is read as one change is, within the same bounds in all; what it inflates to
    // adds to what it may make.
    std::size_t inflatable = kMaxChangeBytes;
    TRY(change_cols, read_column_data(r, *change_meta, inflatable));
    TRY(op_cols, read_column_data(r, *op_meta, inflatable));
    // What follows is the heads index, which is not needed.
    budget += kOpsPerByte * (kMaxChangeBytes - inflatable);
    // Used only for its check: a document whose action column counts too many operations is
    // refused before any row is read.
    TRY(counted, count_ops(op_cols->get(ActionCol)));
    Expansion expansion;
    TRY(changes, read_doc_changes(*change_cols, actors.size(), budget, expansion));
    TRY(rows, read_doc_ops(*op_cols, actors.size(), budget, expansion));

    // Successors to predecessors; a successor that is no operation here is a delete.
    std::unordered_map<OpRef, std::size_t, OpRefHash> by_id;
    by_id.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i)
        if (!by_id.emplace((*rows)[i].id, i).second) return std::unexpected(err("operation id appears twice"));
    std::vector<std::vector<OpRef>> succs(rows->size());
    // `pred` still holds successors from read_doc_ops; moving them out leaves it empty to collect
    // the real predecessors.
    for (std::size_t i = 0; i < rows->size(); ++i) succs[i] = std::exchange((*rows)[i].op.pred, {});
    // Only stored rows have successors; the delete rows appended below have none.
    const std::size_t stored = rows->size();
    for (std::size_t i = 0; i < stored; ++i) {
        for (const auto& s : succs[i]) {
            // The first time an id that is no stored operation appears as a successor, a delete
            // row with that id is made; later mentions of the same id reuse it through by_id.
            auto [it, added] = by_id.try_emplace(s, rows->size());
            if (added) {
                if (budget == 0) return std::unexpected(err("too many operations for the size of the input"));
                --budget;
                DocOpRow del;
                del.id = s;
                const auto& target = (*rows)[i].op;
                del.op.obj = target.obj;
                del.op.action = Del;
                // Deleting an inserted element keys the delete on the element itself: target
                // inserted as (5, a), unseen successor (7, b) gives a delete (7, b) with key_elem
                // (5, a).
                if (target.insert)
                    del.op.key_elem = (*rows)[i].id;
                else {
                    del.op.key_str = target.key_str;
                    del.op.key_elem = target.key_elem;
                }
                TRY(within, expansion.add(del.op));
                rows->push_back(std::move(del));
            }
            (*rows)[it->second].op.pred.push_back((*rows)[i].id);
        }
    }

    // Each operation belongs to the change of its actor with the smallest max op >= its counter.
    std::vector<std::vector<std::size_t>> by_actor(actors.size());
    for (std::size_t i = 0; i < changes->size(); ++i) by_actor[(*changes)[i].actor].push_back(i);
    for (auto& list : by_actor) {
        // Sorted by sequence number, an actor's max ops must strictly increase, which the
        // lower_bound below relies on.
        std::sort(list.begin(), list.end(), [&](auto a, auto b) { return (*changes)[a].seq < (*changes)[b].seq; });
        for (std::size_t k = 1; k < list.size(); ++k)
            if ((*changes)[list[k]].max_op <= (*changes)[list[k - 1]].max_op)
                return std::unexpected(err("max op of an actor's changes does not increase"));
    }
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& id = (*rows)[i].id;
        const auto& list = by_actor[id.actor];
        // Finds the first change with max op at or above the counter: with max ops 3, 7 and 12,
        // counter 5 belongs to the change ending at 7 and counter 13 to none.
        auto it = std::lower_bound(list.begin(), list.end(), id.counter,
                                   [&](std::size_t c, std::uint64_t ctr) { return (*changes)[c].max_op < ctr; });
        if (it == list.end()) return std::unexpected(err("operation outside every change"));
        (*changes)[*it].ops.push_back(i);
    }

    std::vector<ChangeData> out(changes->size());
    // Dependencies are visited before the change that needs them, so the hashes copied into `deps`
    // are already set.
    std::vector<std::uint8_t> state(changes->size(), 0);  // 0 new, 1 in progress, 2 encoded
    // Hashes need the hashes of the dependencies first: walk the graph depth first.
    for (std::size_t root = 0; root < changes->size(); ++root) {
        std::vector<std::size_t> stack{root};
        while (!stack.empty()) {
            std::size_t i = stack.back();
            auto& dc = (*changes)[i];
            // Already encoded, through another root or another path.
            if (state[i] == 2) {
                stack.pop_back();
                continue;
            }
            // First visit: marks the change in progress and pushes its unvisited dependencies; the
            // change stays on the stack and is encoded when it surfaces again.
            if (state[i] == 0) {
                state[i] = 1;
                for (auto d : dc.deps) {
                    if (d >= changes->size()) return std::unexpected(err("dependency index out of range"));
                    // A dependency still in progress lies on the current path, so following it
                    // would loop.
                    if (state[d] == 1) return std::unexpected(err("changes depend on each other in a cycle"));
                    if (state[d] == 0) stack.push_back(d);
                }
                continue;
            }
            // Third state: every dependency is encoded by now.
            stack.pop_back();
            state[i] = 2;
            ChangeData& c = out[i];
            std::sort(dc.ops.begin(), dc.ops.end(),
                      [&](auto a, auto b) { return (*rows)[a].id.counter < (*rows)[b].id.counter; });
            std::uint64_t n = dc.ops.size();
            // The operations must be exactly the counters just below max op: max op 12 with 3
            // operations gives start op 10 and needs counters 10, 11 and 12.
            if (n > dc.max_op) return std::unexpected(err("change has more operations than its max op"));
            c.start_op = dc.max_op - n + 1;
            for (std::uint64_t k = 0; k < n; ++k)
                if ((*rows)[dc.ops[k]].id.counter != c.start_op + k)
                    return std::unexpected(err("operations of a change are not consecutive"));
            c.seq = dc.seq;
            c.time = dc.time;
            c.message = dc.message;
            c.extra = dc.extra;
            // Dependency hashes are sorted, so the rebuilt body does not depend on the order of
            // the document's dependency indices.
            for (auto d : dc.deps) c.deps.push_back(out[d].hash);
            std::sort(c.deps.begin(), c.deps.end());
            // The change's own actor table: the author, then the others it mentions in order.
            std::vector<std::uint32_t> used;
            auto note = [&](const OpRef& ref) {
                // Counter-0 refs, the root and the list head, name no actor, and the author is
                // already first.
                if (ref.counter != 0 && ref.actor != dc.actor) used.push_back(ref.actor);
            };
            for (auto k : dc.ops) {
                auto& op = (*rows)[k].op;
                note(op.obj);
                if (!op.key_str) note(op.key_elem);
                std::sort(op.pred.begin(), op.pred.end(), lamport_less);
                for (const auto& p : op.pred) note(p);
            }
            // Sorted document indices follow actor byte order, so the local table lists the other
            // actors in that order without repeats.
            std::sort(used.begin(), used.end());
            used.erase(std::unique(used.begin(), used.end()), used.end());
            c.actors.push_back(actors[dc.actor]);
            for (auto a : used) c.actors.push_back(actors[a]);
            // The author maps to 0 and each other actor to 1 plus its place in `used`: author 2
            // with used {0, 3} maps 2 to 0, 0 to 1 and 3 to 2.
            auto local = [&](const OpRef& ref) -> OpRef {
                if (ref.counter == 0) return ref;
                if (ref.actor == dc.actor) return OpRef{ref.counter, 0};
                auto pos = std::lower_bound(used.begin(), used.end(), ref.actor) - used.begin();
                return OpRef{ref.counter, static_cast<std::uint32_t>(pos + 1)};
            };
            c.ops.reserve(dc.ops.size());
            for (auto k : dc.ops) {
                ChangeOp op = (*rows)[k].op;
                op.obj = local(op.obj);
                if (!op.key_str) op.key_elem = local(op.key_elem);
                for (auto& p : op.pred) p = local(p);
                c.ops.push_back(std::move(op));
            }
            // Sets this change's hash, which changes depending on it read through out[d].hash.
            encode_change(c);
        }
    }

    // Heads are the changes no other change depends on; their sorted hashes must equal the
    // document's stored heads, or the document is refused.
    std::vector<bool> depended(out.size(), false);
    for (const auto& dc : *changes)
        for (auto d : dc.deps) depended[d] = true;
    std::vector<ChangeHash> computed;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!depended[i]) computed.push_back(out[i].hash);
    std::sort(computed.begin(), computed.end());
    std::sort(heads.begin(), heads.end());
    if (computed != heads) return std::unexpected(err("document heads do not match its changes"));
    return out;
}

}  // namespace crdt::detail
