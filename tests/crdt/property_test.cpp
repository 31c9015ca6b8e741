// Random edits on three replicas: every merge order, every delivery order and a save/load
// round trip give the same document.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "crdt/document.hpp"

namespace {

using crdt::Document;
using crdt::ObjId;
using crdt::ObjType;
using crdt::ROOT;

// Declared ahead because dump and dump_entries call each other for nested objects.
void dump(const Document& doc, const ObjId& obj, std::string& out);

// Every conflicting value is written with its op id, not just the winner. Two documents that agree
// on winners but keep different conflict sets therefore give different strings.
void dump_entries(const Document& doc, const std::vector<crdt::Entry>& all, std::string& out) {
    out += "[";
    for (const auto& e : all) {
        out += e.id.to_string() + "=";
        if (e.value.is_object())
            dump(doc, e.id, out);
        else
            out += crdt::to_debug_string(*e.value.scalar());
        out += ",";
    }
    out += "]";
}

// Lists are written index by index with all values at each index, and maps key by key in the order
// keys() returns. Text is written as its plain string.
void dump(const Document& doc, const ObjId& obj, std::string& out) {
    switch (doc.object_type(obj).value()) {
        case ObjType::Text: out += "text(" + doc.text(obj).value() + ")"; return;
        case ObjType::List: {
            out += "list(";
            auto n = doc.length(obj).value();
            for (std::size_t i = 0; i < n; ++i) dump_entries(doc, doc.get_all(obj, i).value(), out);
            out += ")";
            return;
        }
        case ObjType::Map: {
            out += "map(";
            auto keys = doc.keys(obj).value();
            for (const auto& k : keys) {
                out += k + ":";
                dump_entries(doc, doc.get_all(obj, k).value(), out);
            }
            out += ")";
            return;
        }
    }
}

// The state starts with the first 8 hex digits of each head. Equal contents reached through
// different change histories then still compare unequal.
std::string state(Document& doc) {
    std::string out;
    for (const auto& h : doc.get_heads()) out += h.to_hex().substr(0, 8) + " ";
    dump(doc, ROOT, out);
    return out;
}

// The objects reachable from the root, by type.
void reachable(const Document& doc, const ObjId& obj, std::vector<std::pair<ObjId, ObjType>>& out) {
    auto type = doc.object_type(obj).value();
    out.emplace_back(obj, type);
    auto visit = [&](const std::vector<crdt::Entry>& all) {
        for (const auto& e : all)
            if (e.value.is_object()) reachable(doc, e.id, out);
    };
    if (type == ObjType::Map) {
        auto keys = doc.keys(obj).value();
        for (const auto& k : keys) visit(doc.get_all(obj, k).value());
    } else if (type == ObjType::List) {
        auto n = doc.length(obj).value();
        for (std::size_t i = 0; i < n; ++i) visit(doc.get_all(obj, i).value());
    }
}

// An object is chosen uniformly from everything reachable, so nested objects made by earlier edits
// also get edited. Results are discarded; an edit that does nothing is still a valid step.
void random_edit(Document& doc, std::mt19937& rng) {
    std::vector<std::pair<ObjId, ObjType>> objs;
    reachable(doc, ROOT, objs);
    auto [obj, type] = objs[rng() % objs.size()];
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::string keys[] = {"a", "b", "c", "\xc3\xa9"};
    if (type == ObjType::Map) {
        const std::string& key = keys[pick(4)];
        switch (pick(8)) {
            case 0: (void)doc.put_object(obj, key, ObjType::Map); break;
            case 1: (void)doc.put_object(obj, key, ObjType::Text); break;
            case 2: (void)doc.put_object(obj, key, ObjType::List); break;
            case 3: (void)doc.delete_key(obj, key); break;
            case 4: (void)doc.put(obj, key, crdt::Counter{pick(10)}); break;
            case 5:
                // increment is tried with a delta of -3 to 3. Where it reports failure, a plain
                // integer is put instead.
                if (!doc.increment(obj, key, pick(7) - 3)) (void)doc.put(obj, key, std::int64_t{pick(100)});
                break;
            case 6: (void)doc.put(obj, key, std::string(1, static_cast<char>('x' + pick(3)))); break;
            default: (void)doc.put(obj, key, pick(2) == 0); break;
        }
    } else if (type == ObjType::Text) {
        auto len = doc.length(obj).value();
        auto pos = len ? static_cast<std::size_t>(rng() % (len + 1)) : 0;
        // The deletion length never runs past the end. For example, with len 5 and pos 4, rng() %
        // min(3, 2) gives 0 or 1; at pos == len it is 0.
        auto del = pos < len ? static_cast<std::size_t>(rng() % std::min<std::size_t>(3, len - pos + 1)) : 0;
        const char* inserts[] = {"", "q", "\xf0\x9f\x98\x80", "ab"};
        (void)doc.splice_text(obj, pos, del, inserts[pick(4)]);
    } else {
        auto len = doc.length(obj).value();
        // An empty list can only take an insert, since delete and put need an index below len.
        switch (len ? pick(3) : 0) {
            case 0: (void)doc.insert(obj, static_cast<std::size_t>(rng() % (len + 1)), std::int64_t{pick(100)}); break;
            case 1: (void)doc.delete_index(obj, static_cast<std::size_t>(rng() % len)); break;
            default: (void)doc.put(obj, static_cast<std::size_t>(rng() % len), std::string("p")); break;
        }
    }
    // A commit after about a third of edits makes changes that bundle several operations.
    if (pick(3) == 0) doc.commit();
}

// The changes since a few of them picked at random: those outside their history, each after
// its dependencies.
void expect_changes_since(Document& doc, const std::vector<crdt::Change>& all, std::mt19937& rng) {
    std::map<crdt::ChangeHash, std::vector<crdt::ChangeHash>> deps;
    for (const auto& c : all) deps[c.hash()] = c.deps();
    for (int round = 0; round < 4; ++round) {
        std::vector<crdt::ChangeHash> since;
        // Zero to two hashes are picked, possibly the same one twice. With none, every change is
        // expected.
        for (unsigned n = rng() % 3; n > 0; --n) since.push_back(all[rng() % all.size()].hash());
        std::set<crdt::ChangeHash> old(since.begin(), since.end());
        // A depth-first walk over the dependencies adds each picked change's whole history to old.
        for (std::vector<crdt::ChangeHash> stack = since; !stack.empty();) {
            const auto h = stack.back();
            stack.pop_back();
            for (const auto& d : deps[h])
                if (old.insert(d).second) stack.push_back(d);
        }
        std::set<crdt::ChangeHash> expected, seen;
        for (const auto& c : all)
            if (!old.contains(c.hash())) expected.insert(c.hash());
        // Each returned change's dependencies must already be in old or listed earlier, so the
        // output is checked for dependency order as well as content.
        for (const auto& c : doc.get_changes(since)) {
            for (const auto& d : c.deps())
                EXPECT_TRUE(old.contains(d) || seen.contains(d)) << "listed before its dependency";
            seen.insert(c.hash());
        }
        EXPECT_EQ(seen, expected);
    }
}

TEST(Property, ThreeReplicasConvergeInEveryMergeOrder) {
    // Fixed seeds make every failure reproducible by its seed number.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        Document base(crdt::ActorId({0}));
        (void)base.put_object(ROOT, "m", ObjType::Map);
        (void)base.put_object(ROOT, "t", ObjType::Text);
        // The shared map and text are committed before forking, so all replicas edit the same
        // objects from the start.
        base.commit();
        std::vector<Document> replicas;
        for (std::uint8_t r = 1; r <= 3; ++r) {
            replicas.push_back(base.fork());
            // Equal actor prefixes make op id ties compare on the last byte.
            replicas.back().set_actor(crdt::ActorId({9, r}));
        }
        for (int step = 0; step < 80; ++step) {
            auto& d = replicas[rng() % 3];
            random_edit(d, rng);
            // About one step in ten merges a random replica, possibly itself, so replicas share
            // partial histories before the final merges.
            if (rng() % 10 == 0) (void)d.merge(replicas[rng() % 3]);
        }
        std::vector<int> order{0, 1, 2};
        std::string expected;
        // All six orders of merging the three replicas into an empty document must give the state
        // of the first order.
        do {
            Document merged;
            for (int i : order) ASSERT_TRUE(merged.merge(replicas[static_cast<std::size_t>(i)]));
            auto s = state(merged);
            if (expected.empty()) expected = s;
            EXPECT_EQ(s, expected) << "seed " << seed;
        } while (std::next_permutation(order.begin(), order.end()));

        Document merged;
        for (auto& r : replicas) ASSERT_TRUE(merged.merge(r));
        auto changes = merged.get_changes({});
        expect_changes_since(merged, changes, rng);
        // Every change delivered alone, in a shuffled order.
        std::shuffle(changes.begin(), changes.end(), rng);
        Document shuffled;
        // Each change is applied alone in shuffled order, so many arrive before their
        // dependencies. At the end no change may remain queued, and the state must match.
        for (const auto& c : changes) ASSERT_TRUE(shuffled.apply_changes(std::span(&c, 1)));
        EXPECT_EQ(shuffled.queued_changes(), 0u);
        EXPECT_EQ(state(shuffled), expected) << "seed " << seed;
        // Each replica that merges the others reaches the same state.
        for (std::size_t i = 0; i < 3; ++i) {
            // Each replica merges all three, itself included.
            for (std::size_t j = 0; j < 3; ++j) ASSERT_TRUE(replicas[i].merge(replicas[j]));
            EXPECT_EQ(state(replicas[i]), expected) << "seed " << seed << " replica " << i;
        }
        // A save and load of the merged document must keep the same heads and contents.
        auto loaded = Document::load(merged.save());
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(state(*loaded), expected) << "seed " << seed;
    }
}

}  // namespace
