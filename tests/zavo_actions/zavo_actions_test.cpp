/*
 * Exercises the action library's building blocks one at a time: the display and debug texts of
 * errors, the registry that maps a type name to a decoder, identifier humanizing, merging one
 * context into another, the resource and spec builders, and the executor that applies an action,
 * commits it and hands it to a transport. PutName is the one action used throughout. The last test
 * builds each resource tree and, beside it, the JSON expected for it with an ordered nlohmann
 * document, so member order and escaping must match the executor's writer byte for byte.
 */
#include "zavo_actions/context.hpp"
#include "zavo_actions/executor.hpp"
#include "zavo_actions/registry.hpp"
#include "zavo_actions/resource.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using namespace zavo_actions;
using action::ActionError;
using action::EncodedAction;

namespace {

// Sets ROOT.name, or fails without touching the document.
class PutName final : public action::Action {
public:
    // With fail set, apply refuses before touching the document, so a test can see that a refused
    // action leaves neither a change nor an outgoing message.
    explicit PutName(std::string name, bool fail = false) : name_(std::move(name)), fail_(fail) {}
    std::string to_debug_string() const override { return "PutName"; }
    std::expected<void, ActionError> apply(crdt::Document& doc) const override {
        if (fail_) return std::unexpected(ActionError{ActionError::Refused{"no"}});
        auto put = doc.put(crdt::ROOT, "name", name_);
        // A failed put is passed on as an Automerge error carrying the document's own message.
        if (!put) return std::unexpected(ActionError{ActionError::Automerge{put.error().message}});
        return {};
    }
    bool coalesces() const override { return false; }

private:
    std::string name_;
    bool fail_;
};

// Copies the payload string byte for byte into the encoded action; "{}" is the default payload.
EncodedAction encoded(std::string type, std::string payload = "{}") {
    return EncodedAction{std::move(type), std::vector<std::uint8_t>(payload.begin(), payload.end())};
}

TEST(ActionError, DisplayAndDebugTexts) {
    ActionError decode{ActionError::Decode{"remote.action", "bad at line 1 column 2"}};
    EXPECT_EQ(decode.to_string(), "could not decode remote.action action: bad at line 1 column 2");
    // The debug text takes the shape of a struct with named members, while to_string gives a
    // sentence. In the Refused case below, inner quotes come back escaped as \".
    EXPECT_EQ(decode.to_debug_string(), R"(Decode { type_id: "remote.action", source: "bad at line 1 column 2" })");
    EXPECT_EQ((ActionError{ActionError::Encode{"x"}}).to_debug_string(), R"(Encode("x"))");
    EXPECT_EQ((ActionError{ActionError::UnknownType{"t"}}).to_string(), "unknown action type `t`");
    EXPECT_EQ((ActionError{ActionError::Refused{"a \"b\""}}).to_debug_string(), R"(Refused("a \"b\""))");
}

TEST(ActionRegistry, InsertReplacesAndHandsBackTheOldDecoder) {
    ActionRegistry registry;
    // Each decoder made here ignores its payload and builds a PutName with the captured name, so
    // the name that ends up in the document shows which decoder ran.
    auto decoder = [](std::string name) -> ActionDecoder {
        return [name](std::span<const std::uint8_t>) -> std::expected<std::unique_ptr<action::Action>, ActionError> {
            return std::make_unique<PutName>(name);
        };
    };
    // Inserting under a new key hands back an empty decoder. Inserting again under the same key
    // hands back the replaced one, and the size stays 1.
    EXPECT_FALSE(registry.insert("t", decoder("first")));
    ActionDecoder old = registry.insert("t", decoder("second"));
    ASSERT_TRUE(old);
    EXPECT_EQ(registry.size(), 1u);
    crdt::Document doc;
    // Decoding type "t" must now reach the second decoder, which is seen when "second" is the
    // stored name.
    ASSERT_TRUE((*registry.decode(encoded("t")))->apply(doc));
    EXPECT_EQ(std::get<std::string>(*doc.get(crdt::ROOT, "name")->value().value.scalar()), "second");

    // An unregistered type comes back as an UnknownType error value, not as a null action.
    auto unknown = registry.decode(encoded("u"));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(std::holds_alternative<ActionError::UnknownType>(unknown.error().error));
}

TEST(ActionContext, HumanizesIdentifiers) {
    // The cases cover camel case, a run of capitals folded into one word, snake and kebab
    // separators, a single letter, and the empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"UpsertConnection", "Upsert connection"},
        {"ShowConnections", "Show connections"},
        {"TrustSshHostKey", "Trust ssh host key"},
        {"SSHHostKey", "Ssh host key"},
        {"upsert_connection", "Upsert connection"},
        {"send-text", "Send text"},
        {"A", "A"},
        {"", ""},
    };
    for (const auto& [id, words] : cases) EXPECT_EQ(context::humanize_identifier(id), words) << id;
}

TEST(ActionContext, EnrichedByFillsWhatIsMissing) {
    // own has an empty label and lacks source and document, so those come from base. Its own
    // reason "why" is kept. Tags keep own's order first and then add base's tags not already
    // present, which gives b, c, a with the duplicate "b" dropped.
    context::ActionContext base{"Base", {"a", "b"}, context::ActionSource{"id", "App"}, "doc", std::nullopt, "o"};
    context::ActionContext own{"", {"b", "c"}, std::nullopt, std::nullopt, "why", std::nullopt};
    auto merged = own.enriched_by(base);
    EXPECT_EQ(merged.label, "Base");
    EXPECT_EQ(merged.tags, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(merged.source, base.source);
    EXPECT_EQ(merged.document, "doc");
    EXPECT_EQ(merged.reason, "why");
    // A non-empty label of its own wins over the base's.
    own.label = "Own";
    EXPECT_EQ(own.enriched_by(base).label, "Own");
}

TEST(Resource, BuildersKeepOrderAndReplace) {
    resource::Resource root("r", "k", "t");
    // Adding an empty list of children leaves none, and later lists are appended in the order
    // given.
    root = std::move(root).with_child({});
    EXPECT_TRUE(root.children.empty());
    root = std::move(root).with_child({resource::Resource("a", "k", "A")});
    root = std::move(root).with_child({resource::Resource("b", "k", "B"), resource::Resource("c", "k", "C")});
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[2].id, "c");

    resource::ActionSpec spec;
    // A second unavailable replaces the first one's reason and message rather than keeping both.
    spec = std::move(spec).unavailable("first", "one").unavailable("second", "two");
    EXPECT_EQ(spec.contract.availability, (resource::Availability{false, "second", "two"}));
    // Neither destructive nor with_contract resets the availability set above.
    spec = std::move(spec).destructive().with_contract({"w"}, {1, 2, 3, 4, 5});
    EXPECT_TRUE(spec.contract.destructive);
    EXPECT_FALSE(spec.contract.availability.available);

    EXPECT_EQ(resource::enforce_operation_type(encoded("op", "x"), "op"), encoded("op", "x"));
    // A mismatched type is not passed through: the action is rewritten to the required type with
    // an empty payload.
    EXPECT_EQ(resource::enforce_operation_type(encoded("other", "x"), "op"), (EncodedAction{"op", {}}));
}

TEST(Executor, AppliesCommitsAndDelivers) {
    crdt::Document doc;
    executor::LocalTransport transport;
    std::vector<std::uint8_t> actor{1, 2};
    context::ActionContext ctx;
    ctx.label = "Rename";
    // The context's label becomes the commit message. The one change made goes out as one
    // transport message carrying the actor bytes.
    ASSERT_TRUE(executor::dispatch_by_with_context(doc, PutName("a"), encoded("t"), transport, actor, ctx));
    auto changes = doc.get_changes({});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().message(), "Rename");
    ASSERT_EQ(transport.outbox.size(), 1u);
    EXPECT_EQ(transport.outbox[0].actor, actor);

    ASSERT_TRUE(executor::dispatch_by(doc, PutName("b"), encoded("t"), transport, actor));
    // Without a context the change is committed with no message at all.
    EXPECT_EQ(doc.get_changes({}).back().message(), std::nullopt);

    auto refused = executor::dispatch_by(doc, PutName("c", true), encoded("t"), transport, actor);
    ASSERT_FALSE(refused);
    // The refused action adds neither a change nor an outbox entry, so both counts stay at 2.
    EXPECT_EQ(transport.outbox.size(), 2u);
    EXPECT_EQ(doc.get_changes({}).size(), 2u);
}

// The listing's JSON is what a JSON library writes for the same tree: every optional member in
// its place, texts escaped alike, and bytes that are no UTF-8 replaced alike (a D-Bus string must
// be UTF-8).
TEST(ResourcesJson, WritesWhatAJsonLibraryWrites) {
    using Json = nlohmann::ordered_json;
    // clang-format off
    const std::vector<std::string> texts = {
        "plain", "quote \" back \\ slash", "\b\f\n\r\t\x01\x1f\x7f", std::string("nul \0 inside", 13),
        "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "\xff lone", "\x80 continuation", "\xc0\xaf overlong",
        "\xe0\x80\x80 overlong", "\xed\xa0\x80 surrogate", "\xf4\x90\x80\x80 too high", "\xe2\x82 cut short",
        "\xf0\x9f\x98", "\xe2\x82" "A", "\xf5\xbf\xbf\xbf"};
    // clang-format on
    std::vector<resource::Resource> roots;
    // Each text goes into every place the listing writes a string, so each escaping and
    // replacement case is met by ids, titles, words, reasons, messages, labels, placeholders and
    // choices alike.
    Json expected = Json::array();
    for (const auto& text : texts) {
        resource::ActionSpec plain;
        plain.id = "plain";
        plain.title = text;
        // Of this text field, only the second member shows up in the listing, as the plain
        // action's "hint".
        plain.input = resource::TextField{"Label", text, nullptr};
        params::ActionParam param;
        param.name = "value";
        param.label = text;
        // A parameter left at its defaults writes only name, label and required. Optional members
        // are omitted rather than written empty.
        plain.parameters = {param};
        resource::ActionSpec operation;
        operation.id = "op";
        operation.title = "Op";
        operation.description = text;
        operation.operation_type = "t.op";
        operation.kind = 2;
        operation.input = resource::FormInput{{}, "", nullptr};
        // param was already copied into plain above, so these settings reach only the operation's
        // parameter.
        param.placeholder = text;
        param.choices = {text, "b"};
        param.required = false;
        param.multiline = param.secret = true;
        operation.parameters = {param};
        // with_contract supplies the words, unavailable supplies the reason_code and message, and
        // destructive flips the flag; the second spec-level argument does not appear in the
        // listing.
        operation = std::move(operation).with_contract({text, "w"}, {}).unavailable(text, text).destructive();
        roots.push_back(resource::Resource(text, "k", text)
                            .with_action(plain)
                            .with_action(operation)
                            .with_child({resource::Resource("c", text, "C")}));
        const Json child = {
            {"id", "c"}, {"kind", text}, {"title", "C"}, {"actions", Json::array()}, {"children", Json::array()}};
        expected.push_back({{"id", text},
                            {"kind", "k"},
                            {"title", text},
                            {"actions",
                             {{{"id", "plain"},
                               {"title", text},
                               {"available", true},
                               {"destructive", false},
                               {"words", Json::array()},
                               {"parameters", {{{"name", "value"}, {"label", text}, {"required", true}}}},
                               {"hint", text}},
                              {{"id", "op"},
                               {"title", "Op"},
                               {"description", text},
                               {"operation_type", "t.op"},
                               {"operation_kind", 2},
                               {"available", false},
                               {"reason_code", text},
                               {"message", text},
                               {"destructive", true},
                               {"words", {text, "w"}},
                               {"parameters",
                                {{{"name", "value"},
                                  {"label", text},
                                  {"required", false},
                                  {"placeholder", text},
                                  {"choices", {text, "b"}},
                                  {"multiline", true},
                                  {"secret", true}}}}}}},
                            {"children", {child}}});
    }
    // Compact output with the replace handler, so bytes that are not UTF-8 become replacement
    // characters instead of making the dump throw.
    EXPECT_EQ(executor::resources_json(roots), expected.dump(-1, ' ', false, Json::error_handler_t::replace));
    // An empty forest is written as an empty array, not as an empty string.
    EXPECT_EQ(executor::resources_json({}), "[]");
}

}  // namespace
