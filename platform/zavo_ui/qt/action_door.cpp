/*
 * Publishes the action executor on the session bus: it derives the service, object path, interface
 * and error names from an application id, registers a virtual object at that path and turns the
 * object's method calls into executor requests. Each incoming call is moved onto the object's
 * thread and queued; the queue is answered in arrival order, but a call whose sender's user is
 * unknown holds it back until an asynchronous GetConnectionUnixUser lookup returns and DoorCallers
 * records whether that sender may call. Executor refusals become named D-Bus errors. ListResources
 * is answered from the executor's worker, with a check that refuses it while the connection holds
 * much unsent output. ActionDoor owns the object and, in its destructor, releases the name and the
 * path it took.
 */
#include "zavo_ui/qt/action_door.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVirtualObject>

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdio>
#include <fmt/format.h>
#include <set>

namespace zavo_ui::qt {
namespace {

using action_executor::Refusal;

// One dot-separated element of a bus name: not empty, not starting with a digit, and only ASCII
// letters, digits and underscore, plus hyphen when allowed. For example "zavo" passes, while "2d"
// and "" fail.
bool valid_element(std::string_view element, bool allow_hyphen) {
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    for (char c : element) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        (allow_hyphen && c == '-');
        if (!ok) return false;
    }
    return true;
}

// Takes the length from the view, so the text need not be null-terminated.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr std::string_view kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

QDBusMessage error(const QDBusMessage& call, std::string_view name, std::string_view text) {
    return call.createErrorReply(q(name), q(text));
}

// Most kinds become error_prefix plus the kind's name, carrying the message. Unavailable also puts
// reason_code before the message. InvalidArguments and Busy use the standard freedesktop names
// instead of the application's prefix.
QDBusMessage refused(const QDBusMessage& call, const DoorNames& names, const Refusal& r) {
    using Kind = Refusal::Kind;
    std::string_view name;
    switch (r.kind) {
        case Kind::UnknownResource: name = "UnknownResource"; break;
        case Kind::UnknownAction: name = "UnknownAction"; break;
        case Kind::Unavailable:
            return error(call, names.error_prefix + "Unavailable", r.reason_code + ": " + r.message);
        case Kind::InvalidArguments: return error(call, kInvalidArgs, r.message);
        case Kind::Refused: name = "Refused"; break;
        case Kind::NotHandled: name = "NotHandled"; break;
        case Kind::UnknownOperation: name = "UnknownOperation"; break;
        case Kind::Failed: name = "Failed"; break;
        case Kind::Busy: return error(call, "org.freedesktop.DBus.Error.LimitsExceeded", r.message);
    }
    return error(call, names.error_prefix + std::string(name), r.message);
}

// Whether another listing may be written: not while more than kUnsentAtMost of what was sent
// waits for the bus to take it. A caller that asks and does not read fills the bus's queue for
// it, and then the bus takes nothing more from this connection; each answer would wait here.
std::expected<void, Refusal> room_for_listing(const QDBusConnection& connection) {
    // 32 << 20 bytes is 32 MiB of answers that libdbus still holds for this connection.
    constexpr long kUnsentAtMost = 32L << 20;
    // The Qt connection's internal pointer is the libdbus connection, so the outgoing queue's size
    // in bytes is read from libdbus directly.
    const long unsent = ::dbus_connection_get_outgoing_size(static_cast<DBusConnection*>(connection.internalPointer()));
    if (unsent <= kUnsentAtMost) return {};
    // The size is reported in whole MiB by shifting: 40.5 MiB unsent prints as 40.
    return std::unexpected(
        Refusal{Refusal::Kind::Busy,
                fmt::format("the bus has not yet taken {} MiB of answers sent before; ask again once they are read",
                            unsent >> 20),
                {}});
}

}  // namespace

std::optional<DoorNames> door_names(std::string_view app_id) {
    // An empty id, or one longer than 200 bytes, gets no names.
    if (app_id.empty() || app_id.size() > 200) return std::nullopt;
    std::string path;
    std::size_t elements = 0;
    std::size_t start = 0;
    // After the last element, find gives npos; min clamps it to the size, so start becomes size +
    // 1 and the loop ends. A leading, trailing or doubled dot yields an empty element and fails.
    while (start <= app_id.size()) {
        const std::size_t dot = std::min(app_id.find('.', start), app_id.size());
        const std::string_view element = app_id.substr(start, dot - start);
        if (!valid_element(element, true)) return std::nullopt;
        path += '/';
        // Object paths take no hyphen, so it becomes an underscore: "dev.zavo.my-app" gives the
        // path "/dev/zavo/my_app". The other names keep the id as it is.
        for (char c : element) path += c == '-' ? '_' : c;
        ++elements;
        start = dot + 1;
    }
    // A one-element id such as "zavo" is no bus name.
    if (elements < 2) return std::nullopt;
    const std::string id(app_id);
    return DoorNames{id, path, id + ".Actions", id + ".Error."};
}

std::optional<bool> DoorCallers::allowed(const std::string& sender) const {
    const auto it = allowed_.find(sender);
    if (it == allowed_.end()) return std::nullopt;
    return it->second;
}

// A sender stays in order_ only once: when insert_or_assign finds it already there, only its value
// changes. Past kRemembered senders, the oldest is dropped, and it is looked up again if it calls
// later.
void DoorCallers::learned(const std::string& sender, std::optional<uid_t> user, bool gone) {
    // Once set, this is never cleared, so every later sender that has gone is refused.
    if (user && *user != user_) others_seen_ = true;  // this bus admits other users
    // With user_ 1000, a bus_user_ of 1000, NameHasNoOwner and no other user seen, the sender is
    // allowed. With bus_user_ unknown, nullopt never equals 1000, so it is refused.
    const bool allowed = user ? *user == user_ : gone && bus_user_ == user_ && !others_seen_;
    if (!allowed_.insert_or_assign(sender, allowed).second) return;
    order_.push_back(sender);
    if (order_.size() > kRemembered) {
        allowed_.erase(order_.front());
        order_.pop_front();
    }
}

// Receives the calls on the object's path and answers them on the UI thread.
class ActionDoor::Object final : public QDBusVirtualObject {
public:
    // Senders are compared with the real uid of this process.
    Object(const DoorNames& names, action_executor::ActionExecutor& executor, std::optional<uid_t> bus_user)
        : names_(names), executor_(executor), callers_(::getuid(), bus_user) {}

    QString introspect(const QString&) const override {
        return q(fmt::format(R"(<interface name="{}">
  <method name="ListResources"><arg name="resources" type="s" direction="out"/></method>
  <method name="Invoke">
    <arg name="resource" type="s" direction="in"/><arg name="action" type="s" direction="in"/>
    <arg name="arguments" type="a{{ss}}" direction="in"/>
    <arg name="state" type="s" direction="out"/><arg name="operation" type="s" direction="out"/>
  </method>
  <method name="Poll">
    <arg name="operation" type="s" direction="in"/>
    <arg name="state" type="s" direction="out"/><arg name="code" type="s" direction="out"/>
    <arg name="message" type="s" direction="out"/>
  </method>
  <method name="Cancel">
    <arg name="operation" type="s" direction="in"/>
    <arg name="state" type="s" direction="out"/><arg name="code" type="s" direction="out"/>
    <arg name="message" type="s" direction="out"/>
  </method>
</interface>
)",
                             names_.interface));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the message to Qt.
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        // Introspection, Peer and Properties are Qt's to answer.
        if (!message.interface().isEmpty() && message.interface() != q(names_.interface)) return false;
        static const QStringList kMethods{"ListResources", "Invoke", "Poll", "Cancel"};
        // A call with no interface is taken only when its member is one of the four methods.
        if (message.interface().isEmpty() && !kMethods.contains(message.member())) return false;
        // Whatever thread this runs on, the executor runs on the UI thread, one call after another.
        QMetaObject::invokeMethod(
            this,
            [this, message, connection] {
                // A queued invocation runs on the object's thread, so waiting_, asking_ and
                // callers_ are touched from one thread only.
                waiting_.push_back({message, connection});
                answer_waiting();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    struct Waiting {
        QDBusMessage call;
        QDBusConnection connection;
    };

    // Answers the calls in the order they came, as far as their senders' users are known; asks
    // the bus, without waiting, for the first one's that is not.
    void answer_waiting() {
        while (!waiting_.empty()) {
            const Waiting& first = waiting_.front();
            const std::string sender = first.call.service().toStdString();
            const auto allowed = callers_.allowed(sender);
            // This stops at the first unknown sender, so later calls, even from known senders,
            // wait behind it and arrival order holds.
            if (!allowed) return look_up(sender, first.connection);
            // Copied before pop_front, because `first` refers into the deque and pop_front
            // invalidates it.
            const Waiting call = waiting_.front();
            waiting_.pop_front();
            const std::optional<QDBusMessage> reply =
                *allowed ? answer(call.call, call.connection)
                         : error(call.call, "org.freedesktop.DBus.Error.AccessDenied",
                                 "only the user who runs the program may use its actions");
            // A call that asked for no reply is still carried out; only its answer is dropped.
            if (reply && call.call.isReplyRequired()) call.connection.send(*reply);
        }
    }

    void look_up(const std::string& sender, QDBusConnection connection) {
        // While a lookup for this sender is outstanding, nothing more is asked. The one answer
        // reruns answer_waiting for all of that sender's calls.
        if (!asking_.insert(sender).second) return;
        QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetConnectionUnixUser");
        ask << q(sender);
        // The watcher is parented to the object and freed with deleteLater once it has finished.
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(ask), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sender](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            asking_.erase(sender);
            // Only NameHasNoOwner counts as gone. Any other error gives no user and not gone,
            // which refuses the sender.
            const bool gone = reply.isError() && reply.error().name() == "org.freedesktop.DBus.Error.NameHasNoOwner";
            callers_.learned(sender, reply.isValid() ? std::optional<uid_t>(reply.value()) : std::nullopt, gone);
            answer_waiting();
        });
    }

    // The a{ss} argument; an error text for a name given twice.
    static std::expected<zavo_actions::params::ActionArgs, std::string> arguments(const QVariant& value) {
        zavo_actions::params::ActionArgs args;
        const auto map = value.value<QDBusArgument>();
        map.beginMap();
        while (!map.atEnd()) {
            QString name;
            QString text;
            map.beginMapEntry();
            map >> name >> text;
            map.endMapEntry();
            if (!args.values.emplace(name.toStdString(), text.toStdString()).second)
                return std::unexpected(fmt::format("argument \"{}\" is given twice", name.left(64).toStdString()));
        }
        map.endMap();
        return args;
    }

    // The answer to `call`; none when it is sent later, from another thread, or not at all.
    std::optional<QDBusMessage> answer(const QDBusMessage& call, const QDBusConnection& connection) {
        const QString member = call.member();
        const QString signature = call.signature();
        const QList<QVariant> in = call.arguments();
        auto wrong_signature = [&](std::string_view expected) {
            return error(
                call, kInvalidArgs,
                fmt::format("{} takes ({}), not ({})", member.toStdString(), expected, signature.toStdString()));
        };

        if (member == "ListResources") {
            if (!signature.isEmpty()) return wrong_signature("");
            // Returns before the executor is asked, so no listing is built at all.
            if (!call.isReplyRequired()) return std::nullopt;  // a listing nobody waits for is not written
            // Written, and answered, on the executor's worker: a connection can send from any thread.
            executor_.list_resources(
                [call, connection, names = names_](const action_executor::ActionExecutor::Listed& listed) {
                    connection.send(listed ? call.createReply(q(*listed)) : refused(call, names, listed.error()));
                },
                [connection] { return room_for_listing(connection); });
            return std::nullopt;
        }
        if (member == "Invoke") {
            if (signature != "ssa{ss}") return wrong_signature("ssa{ss}");
            auto args = arguments(in.at(2));
            if (!args) return error(call, kInvalidArgs, args.error());
            auto done = executor_.invoke(in.at(0).toString().toStdString(), in.at(1).toString().toStdString(), *args);
            // An operation that no longer exists, or a refused action, comes back as a named error
            // through refused.
            if (!done) return refused(call, names_, done.error());
            return call.createReply(QList<QVariant>{q(action_executor::state_name(done->state)), q(done->operation)});
        }
        if (member == "Poll" || member == "Cancel") {
            if (signature != "s") return wrong_signature("s");
            // Poll and Cancel share one path; the flag asks the executor to cancel as well.
            auto polled = executor_.poll(in.at(0).toString().toStdString(), member == "Cancel");
            if (!polled) return refused(call, names_, polled.error());
            return call.createReply(
                QList<QVariant>{q(action_executor::state_name(polled->state)), q(polled->code), q(polled->message)});
        }
        // The member is cut to 64 characters in the error text.
        return error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                     fmt::format("{} has no method \"{}\"", names_.interface, member.left(64).toStdString()));
    }

    DoorNames names_;
    action_executor::ActionExecutor& executor_;
    DoorCallers callers_;
    std::deque<Waiting> waiting_;
    std::set<std::string> asking_;  // senders the bus is being asked about
};

// Each failure prints one line through closed and returns with open_ still false. The checks run
// in this order: the id, the bus that settle_session_bus found, Qt's connection, the object path,
// and last the bus name. The name is claimed only after the object is registered.
ActionDoor::ActionDoor(std::string_view app_id, action_executor::ActionExecutor& executor, std::string_view program,
                       const std::expected<std::string, std::string>& bus)
    : names_(door_names(app_id)) {
    auto closed = [&](const std::string& why) {
        std::fprintf(stderr, "%.*s: the action door is closed: %s\n", static_cast<int>(program.size()), program.data(),
                     why.c_str());
    };
    if (!names_) {
        closed(fmt::format("the application id \"{}\" is not a D-Bus name", app_id));
        return;
    }
    if (!bus) {
        closed(fmt::format("no D-Bus session bus ({})", bus.error()));
        return;
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        closed(fmt::format("no D-Bus session bus ({})", session.lastError().message().toStdString()));
        return;
    }
    // The user the bus runs as: a session bus admits that user alone unless configured otherwise.
    const auto bus_user = session.interface()->serviceUid("org.freedesktop.DBus");
    object_ = std::make_unique<Object>(*names_, executor,
                                       bus_user.isValid() ? std::optional<uid_t>(bus_user.value()) : std::nullopt);
    // SingleNode: the object receives calls for its exact path only, not for paths below it.
    if (!session.registerVirtualObject(q(names_->path), object_.get(), QDBusConnection::SingleNode)) {
        closed(fmt::format("the object {} is already registered", names_->path));
        object_.reset();
        return;
    }
    const auto reply = session.interface()->registerService(
        q(names_->service), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        closed(fmt::format("the name {} is taken on the session bus (is another copy running?)", names_->service));
        // The path is unregistered and object_ is reset, so the destructor finds nothing to undo.
        session.unregisterObject(q(names_->path));
        object_.reset();
        return;
    }
    open_ = true;
}

// Without object_, nothing was registered. The name is released only when it was obtained, and the
// path is always unregistered.
ActionDoor::~ActionDoor() {
    if (!object_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (open_) bus.interface()->unregisterService(q(names_->service));
    bus.unregisterObject(q(names_->path));
}

}  // namespace zavo_ui::qt
