/*
 * Checks how saved connections are written into and read out of a CRDT profile document, where
 * each connection is a map under a root "connections" map, keyed by `Uuid::to_string` of its id.
 * Loading turns wrong shapes into defaults and skips malformed entries. Several tests count the
 * document's changes through `history()` to prove that unchanged writes, and writes to missing
 * ids, add none. Later tests merge replicas, including ones whose connections maps were made
 * concurrently. They check that reads pick one winner per id, and that repair and every write fold
 * the hidden map into the winner. The last test pins the change that creates the map, so every
 * replica makes the same one.
 */
#include "doc/profile_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace remote;

namespace {

// kId's text sorts before kOther's ("0f8…" < "7c9…"), which the ordering checks below rely on.
const Uuid kId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Uuid kOther = *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// A record with every field away from its default, so a round trip that dropped or mixed up any
// field would show; the id is the only thing callers vary.
SavedConnection sample(const Uuid& id = kId) {
    SavedConnection c;
    c.name = "Build Box";
    c.host = "build.lab";
    c.port = 2222;
    c.user = "admin";
    c.kind = ConnectionKind::Vnc;
    c.auth = AuthKind::PublicKey;
    c.last_used = "12m ago";
    c.presence = Presence::Online;
    c.group = "lab";
    c.id = id;
    c.favorite = true;
    return c;
}

// Counts every change the document holds, asked for from empty heads; tests compare it before and
// after a call to prove the call wrote nothing, or exactly one change.
std::size_t history(ProfileDocument& doc) { return doc.get_changes({}).size(); }

// Puts a fresh Map under key in the root connections map and returns its id; it dereferences the
// lookup, so the caller must have made the connections map first, as with_entry does through
// ensure_connections_map.
crdt::ObjId connection_map(ProfileDocument& doc, std::string_view key) {
    auto connections = doc.get(crdt::ROOT, "connections");
    auto map = doc.put_object((*connections)->id, key, crdt::ObjType::Map);
    return *map;
}

// A document whose connections map holds one map under `key`, filled by `fill`.
ProfileDocument with_entry(std::string_view key,
                           const std::function<void(ProfileDocument&, const crdt::ObjId&)>& fill) {
    // Building the entry by hand, rather than through store_connection, lets a test plant values
    // of any type and shape that the loader must cope with.
    ProfileDocument doc;
    ensure_connections_map(doc);
    const crdt::ObjId map = connection_map(doc, key);
    fill(doc, map);
    return doc;
}

}  // namespace

TEST(ProfileDocument, StoreThenLoadRoundTripsEveryField) {
    ProfileDocument doc;
    store_connection(doc, sample());
    store_connection(doc, sample(kOther));
    const auto loaded = load_connections(doc);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], sample()) << "keys load in byte order";
    EXPECT_EQ(loaded[1], sample(kOther));
}

TEST(ProfileDocument, StoringAnUnchangedConnectionAddsNoHistory) {
    ProfileDocument doc;
    store_connection(doc, sample());
    const std::size_t before = history(doc);
    // Storing an identical record must write nothing, so the change count stays put; a real rename
    // afterwards must add exactly one change.
    store_connection(doc, sample());
    EXPECT_EQ(history(doc), before);
    SavedConnection renamed = sample();
    renamed.name = "Build Box 2";
    store_connection(doc, renamed);
    EXPECT_EQ(history(doc), before + 1);
    EXPECT_EQ(load_connections(doc)[0].name, "Build Box 2");
}

TEST(ProfileDocument, MissingOrMistypedConnectionsLoadEmptyAndAreReplacedByTheFirstWrite) {
    // Each of the four writers runs on a document whose connections key is missing or holds a
    // string scalar, and must leave a Map there; rename, favorite and delete do so even though kId
    // has no entry.
    const std::function<void(ProfileDocument&)> writes[] = {
        [](ProfileDocument& d) { store_connection(d, sample()); },
        [](ProfileDocument& d) { rename_connection(d, kId, "x"); },
        [](ProfileDocument& d) { set_favorite(d, kId, true); },
        [](ProfileDocument& d) { delete_connection(d, kId); },
    };
    for (const auto& write : writes) {
        for (bool string_there : {false, true}) {
            ProfileDocument doc;
            // The string case plants a scalar of the wrong type under connections, which loading
            // must read as no connections at all.
            if (string_there) {
                ASSERT_TRUE(doc.put(crdt::ROOT, "connections", crdt::ScalarValue(std::string("x"))));
            }
            EXPECT_TRUE(load_connections(doc).empty());
            write(doc);
            auto entry = doc.get(crdt::ROOT, "connections");
            ASSERT_TRUE(entry && *entry);
            EXPECT_TRUE((*entry)->value.is_object(crdt::ObjType::Map));
        }
    }
}

TEST(ProfileDocument, LoadReadsWrongShapesAsDefaults) {
    using Fill = std::function<void(ProfileDocument&, const crdt::ObjId&)>;
    // Builds a fill that puts one scalar under key in the entry map; key and value are captured by
    // copy because the fill runs after this helper returns.
    const auto scalar = [](std::string key, crdt::ScalarValue v) -> Fill {
        return [key, v](ProfileDocument& d, const crdt::ObjId& m) { ASSERT_TRUE(d.put(m, key, v)); };
    };
    struct Case {
        const char* what;
        Fill fill;
        std::function<void(SavedConnection&)> expect;  // applied to the all-default record
    };
    // Each case starts from an all-default record with only the id set, then applies expect; an
    // empty expect means the value was ignored. Ports keep their low 16 bits: 70000 − 65536 =
    // 4464, −1 gives 65535, and a timestamp of 65616 gives 80. 22.9 truncates to 22, 1e300 expects
    // the top value 65535, and NaN, text and bool expect the default. Only the exact string "VNC"
    // sets the kind, and a name counts only as a text object.
    const Case cases[] = {
        {"only kind VNC", scalar("kind", std::string("VNC")), [](SavedConnection& c) { c.kind = ConnectionKind::Vnc; }},
        {"kind as a label", scalar("kind", std::string("Zavo device")), [](SavedConnection&) {}},
        {"name as a string scalar", scalar("name", std::string("Box")), [](SavedConnection&) {}},
        {"host as a number", scalar("host", std::int64_t{5}), [](SavedConnection&) {}},
        {"favorite as text", scalar("favorite", std::string("true")), [](SavedConnection&) {}},
        {"favorite true", scalar("favorite", true), [](SavedConnection& c) { c.favorite = true; }},
        {"port float 22.9", scalar("port", 22.9), [](SavedConnection& c) { c.port = 22; }},
        {"port 70000", scalar("port", std::int64_t{70000}), [](SavedConnection& c) { c.port = 4464; }},
        {"port -1", scalar("port", std::int64_t{-1}), [](SavedConnection& c) { c.port = 65535; }},
        {"port unsigned", scalar("port", std::uint64_t{5900}), [](SavedConnection& c) { c.port = 5900; }},
        {"port counter", scalar("port", crdt::Counter{22}), [](SavedConnection& c) { c.port = 22; }},
        {"port timestamp", scalar("port", crdt::Timestamp{65536 + 80}), [](SavedConnection& c) { c.port = 80; }},
        {"port huge float", scalar("port", 1e300), [](SavedConnection& c) { c.port = 65535; }},
        {"port NaN", scalar("port", std::nan("")), [](SavedConnection&) {}},
        {"port as text", scalar("port", std::string("22")), [](SavedConnection&) {}},
        {"port as bool", scalar("port", true), [](SavedConnection&) {}},
        {"name as a text object",
         [](ProfileDocument& d, const crdt::ObjId& m) {
             // A Text object holding non-ASCII text checks that the name is read whole, multi-byte
             // characters included.
             auto t = d.put_object(m, "name", crdt::ObjType::Text);
             ASSERT_TRUE(d.splice_text(*t, 0, 0, "Café"));
         },
         [](SavedConnection& c) { c.name = "Café"; }},
        {"user as a map object",
         [](ProfileDocument& d, const crdt::ObjId& m) { ASSERT_TRUE(d.put_object(m, "user", crdt::ObjType::Map)); },
         [](SavedConnection&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own document with one entry keyed by kId's text.
        ProfileDocument doc = with_entry(kId.to_string(), c.fill);
        SavedConnection expected;
        expected.id = kId;
        c.expect(expected);
        const auto loaded = load_connections(doc);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0], expected);
    }
}

TEST(ProfileDocument, MalformedEntriesAreSkippedAndTheRestLoad) {
    ProfileDocument doc;
    store_connection(doc, sample());
    // The lookup is dereferenced because store_connection above has just made the connections map.
    const auto connections = (*doc.get(crdt::ROOT, "connections"))->id;
    // One key that no id parses from, and one id key holding a scalar instead of a map: both are
    // skipped, and the valid entry still loads.
    ASSERT_TRUE(doc.put_object(connections, "not-a-uuid", crdt::ObjType::Map));
    ASSERT_TRUE(doc.put(connections, kOther.to_string(), crdt::ScalarValue(std::string("scalar"))));
    const auto loaded = load_connections(doc);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], sample());
}

// Another device's record under another text form of a connection's id is no connection of the
// list: it shows no row, and what is done to the connection never reaches it, nor it the connection.
TEST(ProfileDocument, AKeyInAnotherFormOfAnIdIsNoConnectionAndWritesLeaveIt) {
    // Builds four other spellings of kId: upper case, braced, with a urn:uuid: prefix, and without
    // hyphens.
    std::string upper = kId.to_string();
    // The cast to unsigned char keeps toupper's argument in range for any byte value.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string simple = kId.to_string();
    std::erase(simple, '-');
    for (const std::string& twin : {upper, "{" + kId.to_string() + "}", "urn:uuid:" + kId.to_string(), simple}) {
        ProfileDocument doc;
        store_connection(doc, sample());
        const auto connections = (*doc.get(crdt::ROOT, "connections"))->id;
        // The twin map is made directly under the spelling, as another device would have written
        // it, with its own host.
        const auto map = *doc.put_object(connections, twin, crdt::ObjType::Map);
        ASSERT_TRUE(doc.put(map, "host", crdt::ScalarValue(std::string("twin.example"))));
        EXPECT_EQ(load_connections(doc), std::vector<SavedConnection>{sample()}) << twin;

        // Each write addresses kId and must touch only the entry under kId's own text, never the
        // twin.
        rename_connection(doc, kId, "Renamed");
        set_favorite(doc, kId, false);
        SavedConnection edited = sample();
        edited.name = "Renamed";
        edited.favorite = false;
        store_connection(doc, edited);
        EXPECT_EQ(load_connections(doc), std::vector<SavedConnection>{edited}) << twin;
        delete_connection(doc, kId);
        EXPECT_TRUE(load_connections(doc).empty()) << twin;
        // The other device's record is as it wrote it.
        EXPECT_EQ(doc.keys(connections).value_or(std::vector<std::string>{}), std::vector<std::string>{twin});
        // After the delete, the twin is the only key left and its host is unchanged, so no write
        // reached it.
        EXPECT_EQ(read_string_property(doc, map, "host"), "twin.example") << twin;
    }
}

TEST(ProfileDocument, StoreReplacesAStringNameAndKeepsUnknownKeys) {
    // The entry starts with a name stored as a string scalar, plus a key the record does not know.
    ProfileDocument doc = with_entry(kId.to_string(), [](ProfileDocument& d, const crdt::ObjId& m) {
        ASSERT_TRUE(d.put(m, "name", crdt::ScalarValue(std::string("scalar name"))));
        ASSERT_TRUE(d.put(m, "note", crdt::ScalarValue(std::string("from a newer version"))));
    });
    // A root key beside connections, which storing must leave in place.
    ASSERT_TRUE(doc.put(crdt::ROOT, "settings", crdt::ScalarValue(true)));
    store_connection(doc, sample());
    EXPECT_EQ(load_connections(doc)[0], sample());
    const auto connections = (*doc.get(crdt::ROOT, "connections"))->id;
    const auto map = (*doc.get(connections, kId.to_string()))->id;
    // Storing replaced the string scalar with a Text object, while note and settings survive
    // untouched.
    EXPECT_TRUE((*doc.get(map, "name"))->value.is_object(crdt::ObjType::Text));
    EXPECT_EQ(read_string_property(doc, map, "note"), "from a newer version");
    EXPECT_TRUE(*doc.get(crdt::ROOT, "settings"));
}

TEST(ProfileDocument, RenameFavoriteAndDeleteOfAMissingIdChangeNoConnection) {
    ProfileDocument doc;
    store_connection(doc, sample());
    const auto before = load_connections(doc);
    // Rename, favorite and delete for an id with no entry must add no change and leave the list as
    // it was.
    const std::size_t changes = history(doc);
    rename_connection(doc, kOther, "x");
    set_favorite(doc, kOther, true);
    delete_connection(doc, kOther);
    EXPECT_EQ(load_connections(doc), before);
    EXPECT_EQ(history(doc), changes);
}

TEST(ProfileDocument, RenameFavoriteAndDeleteChangeTheStoredConnection) {
    ProfileDocument doc;
    store_connection(doc, sample());
    rename_connection(doc, kId, "Build Box (old)");
    set_favorite(doc, kId, false);
    SavedConnection expected = sample();
    expected.name = "Build Box (old)";
    expected.favorite = false;
    EXPECT_EQ(load_connections(doc), std::vector<SavedConnection>{expected});
    const std::size_t changes = history(doc);
    // Setting the same favourite again is compared before writing, so no change is added.
    set_favorite(doc, kId, false);
    EXPECT_EQ(history(doc), changes) << "an unchanged favourite is not written";
    delete_connection(doc, kId);
    EXPECT_TRUE(load_connections(doc).empty());
}

TEST(ProfileDocument, ReadStringPropertyIsEmptyForEverythingButAString) {
    ProfileDocument doc;
    // One value of each kind: a string scalar, an integer scalar, a Text object and a missing key;
    // only the string reads back as text, and everything else gives an empty string.
    ASSERT_TRUE(doc.put(crdt::ROOT, "s", crdt::ScalarValue(std::string("text"))));
    ASSERT_TRUE(doc.put(crdt::ROOT, "n", crdt::ScalarValue(std::int64_t{1})));
    ASSERT_TRUE(doc.put_object(crdt::ROOT, "t", crdt::ObjType::Text));
    EXPECT_EQ(read_string_property(doc, crdt::ROOT, "s"), "text");
    for (const char* key : {"n", "t", "absent"}) EXPECT_EQ(read_string_property(doc, crdt::ROOT, key), "") << key;
    auto list = doc.put_object(crdt::ROOT, "l", crdt::ObjType::List);
    // Reading a key from a List object fails, and the failure also reads as an empty string.
    EXPECT_EQ(read_string_property(doc, *list, "s"), "") << "a failed read";
}

namespace {

// Two documents that each made their own connections map with a plain put_object, as replicas
// did before the map was made alike everywhere, merged into one with both maps in conflict.
// The second replica's map wins (equal counters, greater actor); the first one's is hidden.
ProfileDocument concurrent_maps(const std::vector<SavedConnection>& first, const std::vector<SavedConnection>& second) {
    // merged starts empty and takes each replica's whole history in turn.
    ProfileDocument merged;
    std::uint8_t actor = 1;
    for (const auto* list : {&first, &second}) {
        // Actor ids 1 and 2 give the replicas distinct actors, which makes the second replica's
        // map win the conflict.
        ProfileDocument replica(crdt::ActorId({actor++}));
        // A plain put_object, not ensure_connections_map, so each replica makes its own map and
        // the two conflict once merged.
        EXPECT_TRUE(replica.put_object(crdt::ROOT, "connections", crdt::ObjType::Map));
        for (const auto& c : *list) store_connection(replica, c);
        EXPECT_TRUE(merged.merge(replica));
    }
    return merged;
}

// Reduces a list to its ids, so tests can check membership and order without comparing whole
// records.
std::vector<Uuid> ids_of(const std::vector<SavedConnection>& list) {
    std::vector<Uuid> ids;
    for (const auto& c : list) ids.push_back(c.id);
    return ids;
}

}  // namespace

TEST(ProfileDocument, ReplicasThatStartApartShareOneConnectionsMap) {
    ProfileDocument a, b;
    // b makes an unrelated change first, so its history differs from a's before either stores a
    // connection.
    ASSERT_TRUE(b.put(crdt::ROOT, "settings", crdt::ScalarValue(true)));  // a history of its own first
    store_connection(a, sample(kId));
    store_connection(b, sample(kOther));
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    EXPECT_EQ(ids_of(load_connections(a)), (std::vector<Uuid>{kId, kOther}));
    EXPECT_EQ(load_connections(a), load_connections(b));
    // get_all lists every conflicting value under the key; one value means both documents made the
    // identical change, which merging counts once, so there is nothing to repair.
    EXPECT_EQ(a.get_all(crdt::ROOT, "connections")->size(), 1u) << "one map, made by the same change on both";
    EXPECT_FALSE(repair_connections_map(a));
}

TEST(ProfileDocument, ConcurrentConnectionsMapsReadAsOneAndRepairStably) {
    SavedConnection both = sample(kId);
    const Uuid third = *Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    SavedConnection renamed = sample(kId);
    renamed.name = "Renamed elsewhere";
    ProfileDocument doc = concurrent_maps({both, sample(kOther)}, {renamed, sample(third)});
    // Two values under connections confirm the conflict before any read.
    ASSERT_EQ(doc.get_all(crdt::ROOT, "connections")->size(), 2u);
    const auto before = load_connections(doc);
    // kId sits in both maps yet appears once, and the order follows the text: "0f8…", "3f2…",
    // "7c9…".
    EXPECT_EQ(ids_of(before), (std::vector<Uuid>{kId, third, kOther})) << "each id once, in key order";

    // Two replicas repair apart, then meet: the same list, once, and nothing left to repair.
    ProfileDocument other = doc.fork();
    // Both copies repair separately and each reports a change; the list must read the same before
    // and after, and again after merging both ways.
    EXPECT_TRUE(repair_connections_map(doc));
    EXPECT_TRUE(repair_connections_map(other));
    EXPECT_EQ(load_connections(doc), before);
    ASSERT_TRUE(doc.merge(other));
    ASSERT_TRUE(other.merge(doc));
    EXPECT_EQ(load_connections(doc), before);
    EXPECT_EQ(load_connections(other), before);
    const std::size_t changes = history(doc);
    // A third repair finds nothing and adds no change, so separate repairs converge instead of
    // rewriting each other.
    EXPECT_FALSE(repair_connections_map(doc));
    EXPECT_EQ(history(doc), changes);

    // The map that wins holds everything now, as any reader of the document sees it.
    const auto winner = (*doc.get(crdt::ROOT, "connections"))->id;
    // The winning map alone now holds all three entries, so a reader that ignores the conflict
    // sees the whole list.
    EXPECT_EQ(doc.length(winner).value(), 3u);
    // A connection that came from the hidden map stays deleted.
    for (const Uuid& id : {kOther, third}) delete_connection(doc, id);
    // kOther and third came from the hidden map; deleting them from the winner is enough, and they
    // do not come back from the hidden copy.
    EXPECT_EQ(ids_of(load_connections(doc)), std::vector<Uuid>{kId});
}

// One connection is read as loading them all reads it: the winner of concurrent maps, nothing
// for an id that is missing or holds no map.
TEST(ProfileDocument, OneConnectionLoadsAsInTheWholeList) {
    SavedConnection renamed = sample(kId);
    renamed.name = "Renamed elsewhere";
    // The three documents cover a winner of concurrent maps, an id holding a scalar, and an id
    // whose entry was deleted.
    ProfileDocument concurrent = concurrent_maps({sample(kId), sample(kOther)}, {renamed});
    ProfileDocument malformed;
    store_connection(malformed, sample(kOther));
    const auto connections = (*malformed.get(crdt::ROOT, "connections"))->id;
    ASSERT_TRUE(malformed.put(connections, kId.to_string(), crdt::ScalarValue(std::string("scalar"))));
    ProfileDocument deleted;
    store_connection(deleted, sample(kId));
    delete_connection(deleted, kId);
    for (ProfileDocument* doc : {&concurrent, &malformed, &deleted}) {
        for (const Uuid& id : {kId, kOther}) {
            const auto all = load_connections(*doc);
            const auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.id == id; });
            // For each document and id, load_connection must equal the matching record of the full
            // list, or nullopt where the list has none.
            EXPECT_EQ(load_connection(*doc, id), it == all.end() ? std::nullopt : std::optional(*it)) << id.to_string();
        }
    }
    // kId is in both maps, and the second replica's renamed record wins.
    EXPECT_EQ(load_connection(concurrent, kId)->name, "Renamed elsewhere");
}

TEST(ProfileDocument, WritesRepairConcurrentMapsFirst) {
    ProfileDocument doc = concurrent_maps({sample(kId)}, {sample(kOther)});
    rename_connection(doc, kId, "Renamed");  // kId sits in the hidden map
    auto loaded = load_connections(doc);
    // kId was only in the hidden map, yet the rename must land on it and leave both ids visible.
    ASSERT_EQ(ids_of(loaded), (std::vector<Uuid>{kId, kOther}));
    EXPECT_EQ(loaded[0].name, "Renamed");
    EXPECT_FALSE(repair_connections_map(doc)) << "the write repaired it";
    delete_connection(doc, kId);
    EXPECT_EQ(ids_of(load_connections(doc)), std::vector<Uuid>{kOther});
}

TEST(ProfileDocument, TheChangeThatMakesTheConnectionsMapNeverChanges) {
    // Replicas of every version make this very change: its bytes, and so its hash, are fixed.
    ProfileDocument doc;
    ensure_connections_map(doc);
    // Asking for changes from empty heads on a fresh document shows that ensure_connections_map
    // made exactly one change.
    const auto changes = doc.get_changes({});
    ASSERT_EQ(changes.size(), 1u);
    const crdt::Change& made = changes[0];
    EXPECT_EQ(made.actor_id().to_hex(), "7a61766f2f636f6e6e656374696f6e73");  // "zavo/connections"
    // Sequence one, time zero and no dependencies keep the change independent of when it was made
    // and of what the document held before, so its hash, checked next, is the same everywhere.
    EXPECT_EQ(made.seq(), 1u);
    EXPECT_EQ(made.time(), 0);
    EXPECT_TRUE(made.deps().empty());
    EXPECT_EQ(made.hash().to_hex(), "208de1dafa013bfc048dcbd22f93cf0424af7bc99af5b9008ce53e16fa06dc78");
}
