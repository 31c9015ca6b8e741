// The action executor against a widget that offers a small tree: lookups, the argument checks,
// plain actions on the document, and the operations it starts and polls.
#include "zavo_ui/action_executor.hpp"

#include "zavo_ui/qt/action_door.hpp"
#include "crdt/limits.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zavo_ui::action_executor {
namespace {

using zavo_actions::action::ActionError;
using zavo_actions::action::EncodedAction;
using zavo_actions::resource::ActionSpec;
using zavo_actions::resource::Resource;
using Kind = Refusal::Kind;
using namespace std::chrono_literals;

// Same payload-copying helper as in the library tests, with no default payload.
EncodedAction encoded(std::string type, std::string payload) {
    return EncodedAction{std::move(type), std::vector<std::uint8_t>(payload.begin(), payload.end())};
}

// ActionSpec holds its encoder as a shared pointer to a const function, so each lambda is wrapped
// once here.
std::shared_ptr<const std::function<EncodedAction(const zavo_actions::params::ActionArgs&)>> encoder(
    std::function<EncodedAction(const zavo_actions::params::ActionArgs&)> f) {
    return std::make_shared<const std::function<EncodedAction(const zavo_actions::params::ActionArgs&)>>(std::move(f));
}

// operation_type is set only for a non-zero kind. The encoder puts the "value" argument, or
// "plain" when none is given, into the payload. Invoking "plain" with no arguments therefore
// stores the name "plain".
ActionSpec spec(std::string id, std::string title, std::string type, std::uint8_t kind = 0) {
    ActionSpec s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.kind = kind;
    if (kind != 0) s.operation_type = type;
    s.encoder = encoder([type](const zavo_actions::params::ActionArgs& args) {
        return encoded(type, args.text("value").value_or("plain"));
    });
    return s;
}

// Sets ROOT.name to the payload's text.
class PutName final : public zavo_actions::action::Action {
public:
    explicit PutName(std::string name) : name_(std::move(name)) {}
    std::string to_debug_string() const override { return "PutName"; }
    std::expected<void, ActionError> apply(crdt::Document& doc) const override {
        (void)doc.put(crdt::ROOT, "name", name_);
        return {};
    }
    bool coalesces() const override { return false; }

private:
    std::string name_;
};

// Offers "r" (with a child "r.child") and answers operations as told.
struct Offering : Widget {
    // The tree is rebuilt on every call from the current title, so a listing shows the title as it
    // was when the executor read it.
    std::vector<Resource> action_resources(const crdt::Document&) override {
        zavo_actions::params::ActionParam value;
        value.name = "value";
        value.label = "Value";
        // Only the value "taken" fails the check, and its message is the one the refusal is
        // expected to quote.
        value.check = [](std::string_view v) -> std::optional<std::string> {
            if (v == "taken") return "That name is taken";
            return std::nullopt;
        };
        zavo_actions::params::ActionParam note;
        note.name = "note";
        note.label = "Note";
        // note is optional, so ask needs only value.
        note.required = false;
        ActionSpec ask = spec("ask", "Ask", "name");
        ask.parameters = {value, note};
        // The title contains a byte that is not valid UTF-8, which the listing must replace rather
        // than fail on.
        Resource child("r.child", "k", "Child \xff");
        // Kind 1 ("op") is answered by start_operation with start_answer. Kind 2 ("view") is
        // NotHandled at start, so the executor falls back to run_operation.
        child = std::move(child).with_action(spec("op", "Operate", "op", 1)).with_action(spec("view", "View", "op", 2));
        Resource r("r", "k", title);
        r = std::move(r)
                .with_action(spec("plain", "Put name", "name"))
                .with_action(std::move(ask))
                .with_action(spec("off", "Off", "name").unavailable("not_now", "Not now."))
                .with_action(spec("untyped", "Untyped", "nobody"))
                .with_child({std::move(child)});
        return {std::move(r)};
    }
    operation::StartOutcome start_operation(const operation::OperationId& id, std::uint8_t kind,
                                            const EncodedAction&) override {
        // Every start attempt is recorded, whatever its kind, so tests can check that refused
        // requests started nothing.
        started.push_back(id);
        return kind == 1 ? start_answer : operation::StartOutcome(operation::start::NotHandled{});
    }
    operation::RunOutcome run_operation(std::uint8_t kind, const EncodedAction&) override {
        ++runs;
        // Only kind 2 is handled, and only while run_handles is set.
        return operation::RunResult{kind == 2 && run_handles};
    }
    operation::PollOutcome poll_operation(const operation::OperationId& id, bool cancel) override {
        // Records the cancel flag of every poll the widget actually receives.
        cancels.push_back(cancel);
        // With no queued answers, a poll either completes under the polled id or stays pending.
        if (poll_answers.empty()) {
            if (finish_when_polled) return operation::poll::Completed{{}, id};
            return operation::poll::Pending{};
        }
        auto answer = poll_answers.front();
        poll_answers.erase(poll_answers.begin());
        // Queued answers are written without an id; the polled id is filled in for any alternative
        // that has an id member.
        std::visit(
            [&](auto& a) {
                if constexpr (requires { a.id; }) a.id = id;
            },
            answer);
        return answer;
    }

    std::string title = "R";
    // start_answer is what a kind-1 start returns; tests change it to get refused or completed
    // starts.
    operation::StartOutcome start_answer = operation::start::Pending{};
    bool run_handles = true;
    std::vector<operation::OperationId> started;
    int runs = 0;
    std::vector<operation::PollOutcome> poll_answers;
    bool finish_when_polled = false;
    std::vector<bool> cancels;
};

class Executor : public ::testing::Test {
protected:
    // The executor is built here with no save step; tests that need one emplace a new executor
    // over the same widget and document.
    Executor() { executor.emplace(widget, doc, registry(), changed()); }

    // Counts the changes, and keeps the plain actions applied with the heads before each.
    ActionExecutor::Changed changed() {
        // Every call is counted. Only calls that carry an Applied record are also kept, as the
        // heads from before the change paired with the payload text.
        return [this](const ActionExecutor::Applied* a) {
            ++changes;
            if (a) applied.emplace_back(std::vector(a->before.begin(), a->before.end()), a->action.payload_text());
        };
    }

    // The listing as it is written and answered; the thread it was answered on.
    std::pair<nlohmann::json, std::thread::id> listed() {
        // The answer may come on another thread, so a promise hands it back, and the wait is
        // bounded at 10 s so a lost answer fails the test instead of hanging.
        std::promise<std::pair<nlohmann::json, std::thread::id>> answered;
        auto answer = answered.get_future();
        executor->list_resources([&](ActionExecutor::Listed json) {
            answered.set_value({nlohmann::json::parse(json.value()), std::this_thread::get_id()});
        });
        EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
        return answer.get();
    }

    static zavo_actions::ActionRegistry registry() {
        zavo_actions::ActionRegistry registry;
        // Only type "name" is known; its decoder stores the payload bytes as the name.
        registry.insert("name",
                        [](std::span<const std::uint8_t> payload)
                            -> std::expected<std::unique_ptr<zavo_actions::action::Action>, ActionError> {
                            return std::make_unique<PutName>(std::string(payload.begin(), payload.end()));
                        });
        return registry;
    }

    std::optional<std::string> stored_name() const {
        auto v = doc.get(crdt::ROOT, "name");
        // A missing key and a key without a value both read as no name.
        if (!v || !*v) return std::nullopt;
        return std::get<std::string>(*(*v)->value.scalar());
    }

    Offering widget;
    crdt::Document doc;
    int changes = 0;
    std::vector<std::pair<std::vector<crdt::ChangeHash>, std::string>> applied;
    // Held in an optional so a test can emplace an executor with other arguments.
    std::optional<ActionExecutor> executor;
};

TEST_F(Executor, ListsTheTreeAsJson) {
    const auto json = listed().first;
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["id"], "r");
    // actions[1] is ask and actions[2] is off, following the order of with_action in Offering.
    EXPECT_EQ(json[0]["actions"][1]["parameters"][0]["name"], "value");
    EXPECT_EQ(json[0]["actions"][2]["available"], false);
    EXPECT_EQ(json[0]["actions"][2]["reason_code"], "not_now");
    EXPECT_EQ(json[0]["children"][0]["title"], "Child \xef\xbf\xbd");  // not UTF-8: replaced, not a failure
    EXPECT_EQ(json[0]["children"][0]["actions"][0]["operation_kind"], 1);
}

// A listing is written on the executor's worker, from the resources as they were when it was
// asked for; listings are answered in the order asked.
TEST_F(Executor, ListingsAreWrittenAwayFromTheCallerAsTheyWereWhenAsked) {
    // The callbacks run off the test thread, so the shared vectors are guarded by the mutex.
    std::mutex mutex;
    std::vector<std::string> titles;
    std::set<std::thread::id> threads;
    std::promise<void> all;
    for (const char* title : {"first", "second", "third"}) {
        // The title changes before each request and once more after the last one. If a listing
        // read the widget late, it would show a later title or "changed since".
        widget.title = title;
        executor->list_resources([&, last = std::string(title) == "third"](ActionExecutor::Listed json) {
            std::lock_guard lock(mutex);
            titles.push_back(nlohmann::json::parse(json.value())[0]["title"]);
            threads.insert(std::this_thread::get_id());
            if (last) all.set_value();
        });
    }
    widget.title = "changed since";
    ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "third"}));
    // No callback ran on the calling thread.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_NE(listed().second, std::this_thread::get_id());
}

TEST_F(Executor, BadRequestsAreRefusedAndChangeNothing) {
    // One byte over the argument limit.
    const std::string big(zavo_actions::executor::kMaxArgumentBytes + 1, 'x');
    struct Case {
        std::string resource, action;
        std::map<std::string, std::string, std::less<>> args;
        Refusal expected;
        // clang-format off
    } cases[] = {
        {"nope", "plain", {}, {Kind::UnknownResource, "no resource \"nope\"", {}}},
        {std::string(100, 'n'), "plain", {}, {Kind::UnknownResource, "no resource \"" + std::string(64, 'n') + "…\"", {}}},
        {"r", "nope", {}, {Kind::UnknownAction, "resource \"r\" has no action \"nope\" (its actions: plain, ask, off, untyped)", {}}},
        {"r", "off", {}, {Kind::Unavailable, "Not now.", "not_now"}},
        {"r", "plain", {{"value", "x"}}, {Kind::InvalidArguments, "action \"plain\" takes no arguments; got \"value\"", {}}},
        {"r", "ask", {{"valu", "x"}}, {Kind::InvalidArguments, "action \"ask\" takes no argument \"valu\" (its arguments: value, note)", {}}},
        {"r", "ask", {{"note", "x"}}, {Kind::InvalidArguments, "action \"ask\" needs the argument \"value\"", {}}},
        {"r", "ask", {{"value", ""}}, {Kind::InvalidArguments, "action \"ask\" needs the argument \"value\"", {}}},
        {"r", "ask", {{"value", "taken"}}, {Kind::InvalidArguments, "argument \"value\": That name is taken", {}}},
        {"r", "ask", {{"value", big}}, {Kind::InvalidArguments, "argument \"value\" has 1048577 bytes; at most 1048576 are accepted", {}}},
        {"r", "untyped", {}, {Kind::Failed, "unknown action type `nobody`", {}}},
    };
    // clang-format on
    const auto heads = doc.get_heads();
    for (const auto& c : cases) {
        EXPECT_EQ(executor->invoke(c.resource, c.action, {c.args}), std::unexpected(c.expected)) << c.action;
    }
    // None of the refused requests wrote to the document or started an operation.
    EXPECT_EQ(doc.get_heads(), heads);
    EXPECT_TRUE(widget.started.empty());
    // Polling an id that was never started is refused the same way as polling one that finished.
    EXPECT_EQ(executor->poll("00", false),
              std::unexpected(Refusal{
                  Kind::UnknownOperation, "no started operation \"00\" (it finished, or was never started here)", {}}));
}

TEST_F(Executor, PlainActionsApplyToTheDocumentAsOneChange) {
    const std::string largest(zavo_actions::executor::kMaxArgumentBytes, 'y');
    // Exactly the limit is accepted.
    EXPECT_EQ(executor->invoke("r", "ask", {{{"value", largest}}}), (Invoked{Invoked::State::Applied, {}}));
    EXPECT_EQ(stored_name(), largest);
    EXPECT_EQ(executor->invoke("r", "plain", {}), (Invoked{Invoked::State::Applied, {}}));
    EXPECT_EQ(stored_name(), "plain");
    // The change's message is the action's title.
    EXPECT_EQ(doc.get_changes({}).back().message(), "Put name");
    // An optional argument may be left out or empty.
    const auto before = doc.get_heads();
    EXPECT_EQ(executor->invoke("r", "ask", {{{"value", "asked"}, {"note", ""}}}), (Invoked{Invoked::State::Applied, {}}));
    EXPECT_EQ(stored_name(), "asked");
    EXPECT_EQ(changes, 3);
    // Each change is told with the action applied and the heads from before it.
    ASSERT_EQ(applied.size(), 3u);
    // The last Applied record pairs the heads taken just before it with the payload "asked".
    EXPECT_EQ(applied.back(), std::pair(before, std::string("asked")));
}

// A plain action is answered as applied only once its change is saved. One whose change cannot
// be saved is refused and its change taken back, whatever was there before staying (saved or
// not); the document goes on as the same replica. Operations are not held back.
TEST_F(Executor, AChangeThatCannotBeSavedIsRefusedAndNotMade) {
    std::expected<void, std::string> kept;
    int asked = 0;
    // The save step counts its calls and returns whatever kept holds at that moment.
    executor.emplace(widget, doc, registry(), changed(), [&] {
        ++asked;
        return kept;
    });
    const std::unexpected<std::string> full("cannot write: No space left on device");
    struct Case {
        const char* what;
        std::expected<void, std::string> kept;
        std::expected<Invoked, Refusal> answer;
        std::string stored;
        int changes;
    } cases[] = {
        {"saved", {}, Invoked{Invoked::State::Applied, {}}, "plain", 1},
        {"not saved",
         full,
         std::unexpected(Refusal{
             Kind::Failed, "nothing was changed: changes cannot be saved (cannot write: No space left on device)", {}}),
         "earlier",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh document with actor 9 that already holds "earlier".
        doc = crdt::Document(crdt::ActorId({9}));
        ASSERT_TRUE(doc.put(crdt::ROOT, "name", std::string("earlier")));
        const auto before = doc.get_heads();
        kept = c.kept;
        changes = 0;
        EXPECT_EQ(executor->invoke("r", "plain", {}), c.answer);
        EXPECT_EQ(stored_name(), c.stored);
        // A refused save is reported twice: once for the change and once for taking it back.
        EXPECT_EQ(changes, c.changes) << "told of the change, and of taking it back";
        EXPECT_EQ(doc.actor_id(), crdt::ActorId({9}));
        if (!c.kept) {
            EXPECT_EQ(doc.get_heads(), before) << "the refused change is not in the history either";
        }
    }
    // What is made after a refusal follows what came before it.
    crdt::Document other = doc.fork();
    kept = {};
    ASSERT_EQ(executor->invoke("r", "plain", {}), (Invoked{Invoked::State::Applied, {}}));
    ASSERT_TRUE(other.merge(doc));
    EXPECT_EQ(std::get<std::string>(*other.get(crdt::ROOT, "name").value()->value.scalar()), "plain");

    asked = 0;
    kept = full;
    // An operation completes even though saving would fail, and the save step is never called.
    EXPECT_EQ(executor->invoke("r.child", "view", {}), (Invoked{Invoked::State::Completed, {}}));
    EXPECT_EQ(asked, 0);
}

// Writes a name one character longer than one change may insert into a text.
class PutLongName final : public zavo_actions::action::Action {
public:
    std::string to_debug_string() const override { return "PutLongName"; }
    std::expected<void, ActionError> apply(crdt::Document& doc) const override {
        // value() throws if the text object cannot be made.
        const auto text = doc.put_object(crdt::ROOT, "long", crdt::ObjType::Text).value();
        (void)doc.splice_text(text, 0, 0, std::string(crdt::kMaxTextLength + 1, 'n'));
        return {};
    }
    bool coalesces() const override { return false; }
};

// A change beyond what one change may hold is refused and taken back before anything saves it:
// a replica reading it would set it aside.
TEST_F(Executor, AChangeBeyondTheBoundsIsRefusedAndNotMade) {
    zavo_actions::ActionRegistry long_names;
    long_names.insert(
        "name",
        [](std::span<const std::uint8_t>) -> std::expected<std::unique_ptr<zavo_actions::action::Action>, ActionError> {
            return std::make_unique<PutLongName>();
        });
    int saved = 0;
    executor.emplace(
        widget, doc, std::move(long_names), changed(),
        [&]() -> std::expected<void, std::string> {
            // Counts saves that could see the "long" key. It must stay 0, because the change is
            // taken back before any save.
            saved += doc.get(crdt::ROOT, "long").value().has_value();
            return {};
        });
    doc = crdt::Document(crdt::ActorId({9}));
    ASSERT_TRUE(doc.put(crdt::ROOT, "name", std::string("earlier")));
    const auto before = doc.get_heads();
    EXPECT_EQ(
        executor->invoke("r", "plain", {}),
        std::unexpected(Refusal{
            Kind::Failed, "nothing was changed: more than 262144 insertions into one text or list in one change", {}}));
    EXPECT_EQ(doc.get_heads(), before);
    EXPECT_EQ(stored_name(), "earlier");
    EXPECT_EQ(doc.actor_id(), crdt::ActorId({9}));
    EXPECT_EQ(saved, 0) << "the change was there to be saved";
}

TEST_F(Executor, OperationsAreStartedOrRunAndPolledUntilTheyFinish) {
    // Started: pending under a fresh id, polled (and cancelled) through the widget.
    auto started = executor->invoke("r.child", "op", {});
    ASSERT_TRUE(started);
    EXPECT_EQ(started->state, Invoked::State::Pending);
    ASSERT_EQ(widget.started.size(), 1u);
    // The operation text is the hex form of the id the widget was given, and parsing it gives that
    // id back.
    EXPECT_EQ(started->operation, operation_id_text(widget.started[0]));
    EXPECT_EQ(parse_operation_id(started->operation), widget.started[0]);
    EXPECT_EQ(executor->poll(started->operation, false), (Polled{Polled::State::Pending, {}, {}}));
    // The queued Failed answer is consumed by the next poll, which also passes cancel through.
    widget.poll_answers = {operation::poll::Failed{"x.code", "went wrong", {}, std::nullopt, false}};
    EXPECT_EQ(executor->poll(started->operation, true), (Polled{Polled::State::Failed, "x.code", "went wrong"}));
    EXPECT_EQ(widget.cancels, (std::vector<bool>{false, true}));
    // Finished: its id is forgotten.
    EXPECT_EQ(executor->poll(started->operation, false).error().kind, Kind::UnknownOperation);

    // Queued answers are consumed in poll order: the second operation gets Completed and the third
    // Cancelled.
    widget.poll_answers = {operation::poll::Completed{}, operation::poll::Cancelled{"stopped", {}}};
    auto second = executor->invoke("r.child", "op", {});
    EXPECT_EQ(executor->poll(second->operation, false), (Polled{Polled::State::Completed, {}, {}}));
    auto third = executor->invoke("r.child", "op", {});
    // Each start gets a fresh id.
    EXPECT_NE(third->operation, second->operation);
    EXPECT_EQ(executor->poll(third->operation, true), (Polled{Polled::State::Cancelled, {}, "stopped"}));

    // Not started but run at once, or handled by neither.
    EXPECT_EQ(executor->invoke("r.child", "view", {}), (Invoked{Invoked::State::Completed, {}}));
    EXPECT_EQ(widget.runs, 1);
    widget.run_handles = false;
    // When run does not handle it either, the invoke is refused as NotHandled.
    EXPECT_EQ(executor->invoke("r.child", "view", {}).error().kind, Kind::NotHandled);

    widget.start_answer = operation::start::Refused{"busy"};
    EXPECT_EQ(executor->invoke("r.child", "op", {}), std::unexpected(Refusal{Kind::Refused, "busy", {}}));
    widget.start_answer = operation::start::Completed{};
    EXPECT_EQ(executor->invoke("r.child", "op", {}), (Invoked{Invoked::State::Completed, {}}));
    // runs stays at 2: a start that completes skips run_operation.
    EXPECT_EQ(widget.runs, 2);  // a start that answers is not run again
}

TEST_F(Executor, AnOperationNobodyPolledDoesNotHoldBackTheNext) {
    const auto first = executor->invoke("r.child", "op", {});
    widget.poll_answers = {operation::poll::Failed{"x.code", "went wrong", {}, std::nullopt, false}};
    // Invoking again polled the first operation once without cancel, and that poll took the queued
    // Failed answer.
    const auto second = executor->invoke("r.child", "op", {});  // asks after the first, without cancel
    EXPECT_EQ(widget.cancels, (std::vector<bool>{false}));
    // The first one's end waits for its poll, which does not ask the widget again.
    EXPECT_EQ(executor->poll(first->operation, true), (Polled{Polled::State::Failed, "x.code", "went wrong"}));
    EXPECT_EQ(widget.cancels.size(), 1u);
    EXPECT_EQ(executor->poll(first->operation, false).error().kind, Kind::UnknownOperation);
    EXPECT_EQ(executor->poll(second->operation, false), (Polled{Polled::State::Pending, {}, {}}));

    // Outcomes nobody comes back for are kept up to a limit, the oldest dropped first.
    widget.finish_when_polled = true;
    std::vector<std::string> ids;
    // kKeptOutcomes + 2 operations, each completed when a later invoke polls it, push the oldest
    // kept outcomes out.
    for (std::size_t i = 0; i < ActionExecutor::kKeptOutcomes + 2; ++i)
        ids.push_back(executor->invoke("r.child", "op", {})->operation);
    // The outcomes of second and of ids[0] are the oldest and are gone, while ids[1] and later are
    // still kept.
    EXPECT_EQ(executor->poll(second->operation, false).error().kind, Kind::UnknownOperation);
    EXPECT_EQ(executor->poll(ids[0], false).error().kind, Kind::UnknownOperation);
    EXPECT_EQ(executor->poll(ids[1], false), (Polled{Polled::State::Completed, {}, {}}));
    EXPECT_EQ(executor->poll(ids.back(), false), (Polled{Polled::State::Completed, {}, {}}));
}

TEST(OperationIds, TextIs32LowerCaseHexDigits) {
    operation::OperationId id{};
    id[0] = 0xab;
    id[15] = 0x01;
    // The 16 bytes are written in order, byte 0 first, two lower-case digits each.
    EXPECT_EQ(operation_id_text(id), "ab000000000000000000000000000001");
    for (const char* bad : {"", "ab00000000000000000000000000000", "AB000000000000000000000000000001",
                            "ab00000000000000000000000000000g", "ab0000000000000000000000000000011"}) {
        EXPECT_EQ(parse_operation_id(bad), std::nullopt) << bad;
    }
}

TEST(ActionDoor, NamesFollowTheApplicationId) {
    // The members are the bus name, the object path with dots turned into slashes, the interface
    // with ".Actions" appended, and the error-name prefix.
    EXPECT_EQ(qt::door_names("dev.zavo.remote"), (qt::DoorNames{"dev.zavo.remote", "/dev/zavo/remote",
                                                                "dev.zavo.remote.Actions", "dev.zavo.remote.Error."}));
    // A dash is not allowed in a path element, so it becomes an underscore.
    EXPECT_EQ(qt::door_names("org.example.my-app")->path, "/org/example/my_app");
    for (const char* bad :
         {"", "remote", "dev..zavo", "dev.zavo.", ".dev.zavo", "dev.1zavo", "dev.za vo", "dév.zavo"}) {
        EXPECT_EQ(qt::door_names(bad), std::nullopt) << bad;
    }
}

// Whose calls the door carries out, by what the bus answered about each sender.
TEST(ActionDoor, CallsAreCarriedOutForThisUserOnly) {
    // me is the process's user, and bus_user is the user the bus itself belongs to, when known.
    constexpr uid_t me = 1000, other = 1001;
    struct Answer {
        std::string sender;
        std::optional<uid_t> user;
        bool gone;
    };
    struct Case {
        const char* what;
        std::optional<uid_t> bus_user;
        std::vector<Answer> answers;
        std::string asked;
        std::optional<bool> allowed;
    } cases[] = {
        {"not looked up yet", me, {}, ":1.1", std::nullopt},
        {"this user", me, {{":1.1", me, false}}, ":1.1", true},
        {"another user", me, {{":1.1", other, false}}, ":1.1", false},
        {"no user in the answer", me, {{":1.1", std::nullopt, false}}, ":1.1", false},
        {"left, on this user's bus", me, {{":1.1", std::nullopt, true}}, ":1.1", true},
        {"left, on another user's bus", other, {{":1.1", std::nullopt, true}}, ":1.1", false},
        {"left, on a bus whose user is not known", std::nullopt, {{":1.1", std::nullopt, true}}, ":1.1", false},
        {"left, once another user was seen", me, {{":1.1", other, false}, {":1.2", std::nullopt, true}}, ":1.2", false},
    };
    for (const auto& c : cases) {
        // learned records what the bus answered about a sender. allowed stays nullopt until an
        // answer for that sender arrives.
        qt::DoorCallers callers(me, c.bus_user);
        for (const auto& a : c.answers) callers.learned(a.sender, a.user, a.gone);
        EXPECT_EQ(callers.allowed(c.asked), c.allowed) << c.what;
    }
    qt::DoorCallers many(me, me);
    // kRemembered + 1 senders are learned, one more than are remembered, so the first is forgotten
    // and again reads as not looked up.
    for (std::size_t i = 0; i <= qt::DoorCallers::kRemembered; ++i) many.learned(":1." + std::to_string(i), me, false);
    EXPECT_EQ(many.allowed(":1.0"), std::nullopt) << "the oldest is forgotten";
    EXPECT_EQ(many.allowed(":1.1"), true);
}

}  // namespace
}  // namespace zavo_ui::action_executor
