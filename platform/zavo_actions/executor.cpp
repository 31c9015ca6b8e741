/*
 * Applies actions to a CRDT document and checks requests before they run. run commits pending
 * edits, applies the action, and commits its edits as one change labelled by the context. It then
 * queues a Delivery on an in-process transport; apply_plain decodes through the registry first.
 * resolve checks a resource, an action and the arguments, and turns each failure into a Refusal
 * whose message quotes names through shown and lists choices through joined. ResourcesJsonWriter
 * takes resources as nested open/close calls from resource::hand_over and writes them through
 * JsonText, which replaces invalid UTF-8 with U+FFFD.
 */
#include "zavo_actions/executor.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zavo_actions::executor {
namespace {

std::expected<void, action::ActionError> run(crdt::Document& document, const action::Action& action,
                                             const action::EncodedAction& encoded, LocalTransport& transport,
                                             std::span<const std::uint8_t> actor,
                                             const context::ActionContext* context) {
    // Edits made before this action belong to their own change.
    document.commit();
    // A failed apply returns here, so the labelled commit and the outbox push are both skipped.
    if (auto applied = action.apply(document); !applied) return applied;
    std::optional<std::string> message;
    // An empty label counts as no label: the commit gets no message.
    if (context && !context->label.empty()) message = context->label;
    document.commit(std::move(message));
    // The actor bytes are copied into an owned vector and the context into an optional, so the
    // Delivery does not depend on the caller's span or reference.
    transport.outbox.push_back(Delivery{encoded, std::vector<std::uint8_t>(actor.begin(), actor.end()),
                                        context ? std::optional(*context) : std::nullopt});
    return {};
}

}  // namespace

std::expected<void, action::ActionError> dispatch_by(crdt::Document& document, const action::Action& action,
                                                     const action::EncodedAction& encoded, LocalTransport& transport,
                                                     std::span<const std::uint8_t> actor) {
    return run(document, action, encoded, transport, actor, nullptr);
}

std::expected<void, action::ActionError> dispatch_by_with_context(
    crdt::Document& document, const action::Action& action, const action::EncodedAction& encoded,
    LocalTransport& transport, std::span<const std::uint8_t> actor, const context::ActionContext& context) {
    return run(document, action, encoded, transport, actor, &context);
}

}  // namespace zavo_actions::executor

namespace zavo_actions::executor {
namespace {

using Kind = Refusal::Kind;

// A name from a request, as error messages show it: quoted, and cut short when long.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 64;
    if (text.size() <= kShown) return fmt::format("\"{}\"", text);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return fmt::format("\"{}…\"", text.substr(0, cut));
}

// The names of `items` (their ids, or what `name` picks), comma-separated.
std::string joined(const auto& items, auto name) {
    std::string out;
    // The first item gets no separator: {"a", "b"} gives "a, b", and an empty list gives "".
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + std::string(name(item));
    return out;
}

// The length of the UTF-8 sequence at the start of `s` (1 to 4), negative when it is invalid:
// then minus the length of its maximal valid prefix (at least 1 byte), which stands for one
// U+FFFD.
int utf8_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    int need = 0;
    // Narrowing the second byte's range rejects overlong forms (E0 followed by 80..9F, F0 followed
    // by 80..8F). It also rejects surrogates (ED followed by A0..BF) and code points above
    // U+10FFFF (F4 followed by 90 or more).
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // C0, C1, F5..FF and stray continuation bytes are invalid on their own, so each becomes
        // one U+FFFD.
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        // Returns -i because the lead plus i - 1 continuations were valid. For example, "\xE2\x82"
        // at the end of the input fails at i = 2, so both bytes become a single U+FFFD.
        if (std::size_t(i) >= s.size() || b(i) < low || b(i) > high) return -i;
        // Only the byte right after the lead has the narrowed range; later continuations accept
        // the full 80..BF.
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

// Compact JSON, written as it goes, members in the order written.
class JsonText {
public:
    explicit JsonText(std::string& out) : out_(out) {}

    // Control characters escaped; bytes that are no UTF-8 (names come from documents) become
    // U+FFFD, one for each maximal invalid sequence.
    void string(std::string_view s) {
        out_ += '"';
        while (!s.empty()) {
            const int n = utf8_sequence(s);
            // The whole invalid prefix is consumed at once. For example, "\xE2\x82A" gives U+FFFD
            // and then A.
            if (n < 0) {
                out_ += "\xEF\xBF\xBD";
                s.remove_prefix(std::size_t(-n));
                continue;
            }
            const char c = s[0];
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20)
                        out_ += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                    else
                        out_.append(s.substr(0, std::size_t(n)));
            }
            s.remove_prefix(std::size_t(n));
        }
        out_ += '"';
    }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void number(unsigned n) { out_ += std::to_string(n); }
    void raw(std::string_view text) { out_ += text; }
    // ,"name": (the comma when it does not open the object)
    void key(std::string_view name, bool first = false) {
        // The caller passes first = true for an object's first member, otherwise a leading comma
        // would make the JSON invalid.
        if (!first) out_ += ',';
        string(name);
        out_ += ':';
    }
    void strings(const std::vector<std::string>& list) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out_ += ',';
            string(list[i]);
        }
        out_ += ']';
    }

private:
    std::string& out_;
};

void write_action(JsonText& json, const resource::ActionSpec& spec) {
    json.raw("{");
    json.key("id", true);
    json.string(spec.id);
    json.key("title");
    json.string(spec.title);
    if (spec.description) {
        json.key("description");
        json.string(*spec.description);
    }
    // operation_kind is written only together with operation_type.
    if (spec.operation_type) {
        json.key("operation_type");
        json.string(*spec.operation_type);
        json.key("operation_kind");
        json.number(spec.kind);
    }
    const auto& availability = spec.contract.availability;
    json.key("available");
    json.boolean(availability.available);
    // reason_code and message appear only for an unavailable action.
    if (!availability.available) {
        json.key("reason_code");
        json.string(availability.reason_code);
        json.key("message");
        json.string(availability.message);
    }
    json.key("destructive");
    json.boolean(spec.contract.destructive);
    json.key("words");
    json.strings(spec.contract.words);
    json.key("parameters");
    json.raw("[");
    for (std::size_t i = 0; i < spec.parameters.size(); ++i) {
        const auto& p = spec.parameters[i];
        json.raw(i > 0 ? ",{" : "{");
        json.key("name", true);
        json.string(p.name);
        json.key("label");
        json.string(p.label);
        json.key("required");
        json.boolean(p.required);
        // Absent or false optional members are left out rather than written as null or false.
        if (p.placeholder) {
            json.key("placeholder");
            json.string(*p.placeholder);
        }
        if (!p.choices.empty()) {
            json.key("choices");
            json.strings(p.choices);
        }
        if (p.multiline) {
            json.key("multiline");
            json.boolean(true);
        }
        if (p.secret) {
            json.key("secret");
            json.boolean(true);
        }
        json.raw("}");
    }
    json.raw("]");
    const auto* field = std::get_if<resource::TextField>(&spec.input);
    const auto* form = std::get_if<resource::FormInput>(&spec.input);
    // A text field writes its hint even when it is empty. A form writes its hint only when it is
    // not empty, and any other input writes none.
    if (field || (form && !form->hint.empty())) {
        json.key("hint");
        json.string(field ? field->hint : form->hint);
    }
    json.raw("}");
}

}  // namespace

const resource::Resource* find_resource(const std::vector<resource::Resource>& roots, std::string_view id) {
    // Depth first, a parent before its children; with duplicate ids, the first one met in that
    // order wins.
    for (const auto& r : roots) {
        if (r.id == id) return &r;
        if (const auto* found = find_resource(r.children, id)) return found;
    }
    return nullptr;
}

const resource::ActionSpec* find_action(const resource::Resource& resource, std::string_view id) {
    // Returns the first action with the id, or null.
    for (const auto& spec : resource.actions)
        if (spec.id == id) return &spec;
    return nullptr;
}

std::expected<const resource::ActionSpec*, Refusal> resolve(const resource::Resource* r, std::string_view resource_id,
                                                            std::string_view action_id,
                                                            const params::ActionArgs& args) {
    // The message quotes the requested id, since no resource exists to name.
    if (r == nullptr)
        return std::unexpected(Refusal{Kind::UnknownResource, fmt::format("no resource {}", shown(resource_id)), {}});
    const resource::ActionSpec* spec = find_action(*r, action_id);
    if (spec == nullptr)
        return std::unexpected(
            Refusal{Kind::UnknownAction,
                    fmt::format("resource {} has no action {} (its actions: {})", shown(r->id), shown(action_id),
                                joined(r->actions, [](const auto& a) { return a.id; })),
                    {}});
    const auto& availability = spec->contract.availability;
    // Uses the action's own message and reason_code, so the caller sees why the application made
    // it unavailable.
    if (!availability.available)
        return std::unexpected(Refusal{Kind::Unavailable, availability.message, availability.reason_code});

    auto invalid = [](std::string message) {
        return std::unexpected(Refusal{Kind::InvalidArguments, std::move(message), {}});
    };
    // The first pass refuses unknown names and oversized values before any required-argument or
    // check is looked at. When several arguments are wrong, the order of args.values decides which
    // one is reported.
    for (const auto& [name, value] : args.values) {
        const auto it = std::find_if(spec->parameters.begin(), spec->parameters.end(),
                                     [&](const params::ActionParam& p) { return p.name == name; });
        if (it == spec->parameters.end()) {
            if (spec->parameters.empty())
                return invalid(fmt::format("action {} takes no arguments; got {}", shown(spec->id), shown(name)));
            return invalid(fmt::format("action {} takes no argument {} (its arguments: {})", shown(spec->id),
                                       shown(name), joined(spec->parameters, [](const auto& p) { return p.name; })));
        }
        if (value.size() > kMaxArgumentBytes)
            return invalid(fmt::format("argument {} has {} bytes; at most {} are accepted", shown(name), value.size(),
                                       kMaxArgumentBytes));
    }
    // The second pass goes in parameter order. A value that is present but empty counts as
    // missing, so "" does not satisfy a required parameter. A check runs only on a value that is
    // not empty, and any problem text it returns becomes the message.
    for (const auto& p : spec->parameters) {
        const auto value = args.values.find(p.name);
        if (value == args.values.end() || value->second.empty()) {
            if (p.required) return invalid(fmt::format("action {} needs the argument {}", shown(spec->id), shown(p.name)));
            continue;
        }
        if (!p.check) continue;
        if (auto problem = p.check(value->second)) return invalid(fmt::format("argument {}: {}", shown(p.name), *problem));
    }
    return spec;
}

std::expected<void, Refusal> apply_plain(const ActionRegistry& registry, crdt::Document& document,
                                         const action::EncodedAction& encoded, const context::ActionContext& context) {
    auto decoded = registry.decode(encoded);
    // A decode failure and an apply failure both come back as Failed, carrying the error's text.
    if (!decoded) return std::unexpected(Refusal{Kind::Failed, decoded.error().to_string(), {}});
    // The transport lives only for this call, so the Delivery that run queues is dropped when
    // apply_plain returns.
    LocalTransport transport;
    // The document's own actor id is recorded as the actor.
    auto applied = dispatch_by_with_context(document, **decoded, encoded, transport, document.actor_id().to_bytes(),
                                            context);
    if (!applied) return std::unexpected(Refusal{Kind::Failed, applied.error().to_string(), {}});
    return {};
}

std::string resources_json(const std::vector<resource::Resource>& roots) {
    ResourcesJsonWriter writer;
    // hand_over drives open and close; take then closes the root array. For one root with one
    // child, the output grows as "[", then the root's "{...,"children":[", then the child's
    // object, then "]}" twice, then "]".
    resource::hand_over(roots, writer);
    return writer.take();
}

void ResourcesJsonWriter::open(const resource::Resource& r) {
    // written_.back() tells whether this level already holds a resource, so a comma goes before
    // each resource except the first.
    if (written_.back()) out_ += ',';
    written_.back() = true;
    JsonText json(out_);
    json.raw("{");
    json.key("id", true);
    json.string(r.id);
    json.key("kind");
    json.string(r.kind);
    json.key("title");
    json.string(r.title);
    json.key("actions");
    json.raw("[");
    for (std::size_t i = 0; i < r.actions.size(); ++i) {
        if (i > 0) json.raw(",");
        write_action(json, r.actions[i]);
    }
    json.raw("]");
    json.key("children");
    json.raw("[");
    // Leaves the object and its children array open; the pushed level tracks commas among the
    // children until close.
    written_.push_back(false);
}

void ResourcesJsonWriter::close() {
    // Drops the level opened for this resource's children, then closes its children array and its
    // object.
    written_.pop_back();
    out_ += "]}";
}

std::string ResourcesJsonWriter::take() {
    out_ += ']';
    // Moves the text out, so calling take a second time does not return the JSON again.
    return std::move(out_);
}

}  // namespace zavo_actions::executor
