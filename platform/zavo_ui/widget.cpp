/*
 * Gives the widget base class its default bodies, and derives assistive-technology bindings from
 * accessibility trees. Almost every default forwards to visit_children and folds the children's
 * answers. Notifications reach every child, lists are concatenated or merged in child order, and
 * yes-or-no or first-answer queries stop asking once a child answers. Because visit_children
 * itself visits nothing, a widget that does not override it gets the neutral answer from each of
 * these defaults. semantic_actions turns one node's role and focusability into an action list, and
 * collect_bindings walks a node tree applying it to every node that has an element id.
 */
#include "zavo_ui/widget.hpp"

#include "zavo_actions/executor.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zavo_ui::widget {

using a11y::AccessRole;
using a11y::SemanticActionKind;

namespace {

// Walks the tree in preorder, so a node is recorded before its children. A node without an element
// id is skipped, but its children are still visited. A missing node id is recorded as 0.
void collect_bindings(const a11y::AccessNode& node, std::vector<SemanticActionBinding>& out) {
    if (node.element_id)
        out.push_back({*node.element_id, node.node_id.value_or(0), node.role, node.label, semantic_actions(node)});
    for (const auto& child : node.children) collect_bindings(child, out);
}

}  // namespace

// Role actions come first, then Focus for a focusable node. The add helper drops repeats, so a
// focusable text field yields Activate, Focus, SetValue, with Focus only once. A focusable node of
// any other role, such as a group, gets Focus alone; an unfocusable one gets an empty list.
std::vector<SemanticActionKind> semantic_actions(const a11y::AccessNode& node) {
    std::vector<SemanticActionKind> actions;
    // A linear scan is enough, since no node collects more than three distinct kinds.
    auto add = [&](SemanticActionKind k) {
        for (auto a : actions)
            if (a == k) return;
        actions.push_back(k);
    };
    switch (node.role) {
        case AccessRole::Button: add(SemanticActionKind::Activate); break;
        case AccessRole::ToggleButton:
        case AccessRole::RadioButton:
            add(SemanticActionKind::Activate);
            add(SemanticActionKind::Toggle);
            break;
        case AccessRole::TextField:
            add(SemanticActionKind::Activate);
            add(SemanticActionKind::Focus);
            add(SemanticActionKind::SetValue);
            break;
        case AccessRole::ListItem:
            add(SemanticActionKind::Activate);
            add(SemanticActionKind::ScrollIntoView);
            break;
        default: break;
    }
    if (node.focusable) add(SemanticActionKind::Focus);
    return actions;
}

// Entry point for one tree. The member Widget::semantic_action_bindings calls it qualified as
// widget::semantic_action_bindings, so that the call does not resolve to the member itself.
std::vector<SemanticActionBinding> semantic_action_bindings(const a11y::AccessNode& root) {
    std::vector<SemanticActionBinding> out;
    collect_bindings(root, out);
    return out;
}

std::string Widget::type_name() const {
    // typeid on the dereferenced this yields the most-derived type, because Widget is polymorphic.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so the unique_ptr frees it with std::free. On
    // failure the status is nonzero, the pointer may be null, and the mangled name is returned as
    // it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// Children are not asked, so only a widget that overrides this offers a sink.
device_relay::DeviceSessionSink* Widget::device_session_sink() { return nullptr; }

void Widget::sync_document(crdt::Document& document) {
    visit_children([&](Widget& c) { c.sync_document(document); });
}

// Only this widget's node is made here; no child gets a node, so a container has to override this
// to add its children.
layout::NodeId Widget::build_layout(layout::LayoutTree& tree, layout::NodeWidgetMap& widgets) {
    // Creating a leaf cannot fail in our tree.
    layout::NodeId id = *tree.new_leaf(layout::Style{});
    // Records which widget owns the node, so that later passes can map layout nodes back to
    // widgets.
    widgets[id] = this;
    return id;
}

void Widget::layout(const layout::LayoutTree& tree, layout::NodeId node, Point origin) {
    // Every child receives the same node and origin, unchanged.
    visit_children([&](Widget& c) { c.layout(tree, node, origin); });
}

void Widget::paint(Scene& scene, const Affine& transform, text_render::TextRenderer& text, const theme::Theme& theme,
                   DrawContext& draw) {
    visit_children([&](Widget& c) { c.paint(scene, transform, text, theme, draw); });
}

void Widget::handle_event(const event::Event& event, event::Modifiers modifiers, EventContext& ctx, bool& handled,
                          double scale_factor) {
    visit_children([&](Widget& c) { c.handle_event(event, modifiers, ctx, handled, scale_factor); });
}

std::vector<std::string> Widget::operation_types() { return {}; }

// Recurses through each child's all_operation_types, so a child's override counts. The set keeps a
// type declared by several widgets once, and holds the types in sorted order.
std::set<std::string> Widget::all_operation_types() {
    auto own = operation_types();
    std::set<std::string> all(own.begin(), own.end());
    visit_children([&](Widget& c) {
        auto theirs = c.all_operation_types();
        all.insert(theirs.begin(), theirs.end());
    });
    return all;
}

std::optional<std::string> Widget::widget_name() { return std::nullopt; }

std::optional<Rect> Widget::bounds() { return std::nullopt; }

std::optional<a11y::AccessNode> Widget::accessibility_tree() { return std::nullopt; }

// The first child that answers true ends the search: later children are still visited but are not
// called. The widget's own accessibility tree is not consulted here.
bool Widget::activate_element(std::string_view element_id, const a11y::SemanticAction& action, EventContext& ctx) {
    bool done = false;
    visit_children([&](Widget& c) {
        if (!done) done = c.activate_element(element_id, action, ctx);
    });
    return done;
}

std::vector<SemanticActionBinding> Widget::semantic_action_bindings() {
    std::vector<SemanticActionBinding> out;
    // Own bindings come first, then each child's, appended in child order.
    if (auto tree = accessibility_tree()) out = widget::semantic_action_bindings(*tree);
    visit_children([&](Widget& c) {
        auto theirs = c.semantic_action_bindings();
        out.insert(out.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
    });
    return out;
}

// Builds the whole binding list, every descendant's included, only to find one non-empty action
// list.
bool Widget::has_semantic_actions() {
    for (const auto& b : semantic_action_bindings())
        if (!b.actions.empty()) return true;
    return false;
}

void Widget::set_reduced_motion(bool reduced) {
    visit_children([&](Widget& c) { c.set_reduced_motion(reduced); });
}

void Widget::end_sessions() {
    visit_children([](Widget& c) { c.end_sessions(); });
}

void Widget::set_frame_wake(const FrameWake& wake) {
    visit_children([&](Widget& c) { c.set_frame_wake(wake); });
}

void Widget::document_saving(const DocumentSaving& saving) {
    visit_children([&](Widget& c) { c.document_saving(saving); });
}

bool Widget::awaiting_document() {
    bool any = false;
    visit_children([&](Widget& c) {
        if (!any) any = c.awaiting_document();
    });
    return any;
}

std::vector<zavo_actions::resource::Resource> Widget::action_resources(const crdt::Document& document) {
    std::vector<zavo_actions::resource::Resource> out;
    visit_children([&](Widget& c) {
        auto theirs = c.action_resources(document);
        out.insert(out.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
    });
    return out;
}

Widget::ResourceListing Widget::action_listing(const crdt::Document& document) {
    // The init-capture copies the resource list into the closure when the listing is made. The
    // sink later receives that snapshot even if the document has changed, and the other thread
    // never reads the document.
    return [resources = action_resources(document)](zavo_actions::resource::ResourceSink& sink) {
        zavo_actions::resource::hand_over(resources, sink);
    };
}

std::optional<zavo_actions::resource::Resource> Widget::action_resource(const crdt::Document& document,
                                                                        std::string_view id) {
    const auto resources = action_resources(document);
    const auto* found = zavo_actions::executor::find_resource(resources, id);
    if (found == nullptr) return std::nullopt;
    // Copied so that clearing the children leaves the list intact; the answer is the listed
    // resource without its subtree.
    zavo_actions::resource::Resource resource = *found;
    resource.children.clear();
    return resource;
}

// A false answer makes the caller fall back to a whole sync_document.
bool Widget::follow_action(const crdt::Document&, const zavo_actions::action::EncodedAction&) { return false; }

// Only the first child holding a pending value is emptied. Later children keep theirs for a later
// call.
std::optional<std::vector<crdt::ChangeHash>> Widget::take_host_pending() {
    std::optional<std::vector<crdt::ChangeHash>> first;
    visit_children([&](Widget& c) {
        if (!first) first = c.take_host_pending();
    });
    return first;
}

// A child's answer ends the search when it is not a RunResult, or when it is a handled one; an
// unhandled RunResult lets the next child try. With no children the answer is RunResult{false}.
// When every child declines, the last child's outcome is returned.
operation::RunOutcome Widget::run_operation(std::uint8_t kind, const zavo_actions::action::EncodedAction& op) {
    operation::RunOutcome answer = operation::RunResult{false};
    bool answered = false;
    visit_children([&](Widget& c) {
        if (answered) return;
        answer = c.run_operation(kind, op);
        auto* r = std::get_if<operation::RunResult>(&answer);
        answered = !r || r->handled;
    });
    return answer;
}

operation::StartOutcome Widget::invoke_run(std::uint8_t kind, const zavo_actions::action::EncodedAction& op) {
    return operation::adapt_run(run_operation(kind, op));
}

// The first child whose outcome is anything but NotHandled wins, including a refusal or Pending.
operation::StartOutcome Widget::start_operation(const operation::OperationId& id, std::uint8_t kind,
                                                const zavo_actions::action::EncodedAction& op) {
    operation::StartOutcome answer = operation::start::NotHandled{};
    visit_children([&](Widget& c) {
        if (std::holds_alternative<operation::start::NotHandled>(answer)) answer = c.start_operation(id, kind, op);
    });
    return answer;
}

operation::StartOutcome Widget::invoke_start(const operation::OperationId& id, std::uint8_t kind,
                                             const zavo_actions::action::EncodedAction& op) {
    return start_operation(id, kind, op);
}

// Starting from Pending, the first child with something to report answers. If none does, Pending
// tells the caller there is nothing yet.
operation::PollOutcome Widget::poll_operation(const operation::OperationId& id, bool cancel) {
    operation::PollOutcome answer = operation::poll::Pending{};
    visit_children([&](Widget& c) {
        if (std::holds_alternative<operation::poll::Pending>(answer)) answer = c.poll_operation(id, cancel);
    });
    return answer;
}

// True as soon as one child answers true; children after it are not asked.
bool Widget::wants_animation_frame() {
    bool any = false;
    visit_children([&](Widget& c) {
        if (!any) any = c.wants_animation_frame();
    });
    return any;
}

bool Widget::needs_redraw() {
    bool any = false;
    visit_children([&](Widget& c) {
        if (!any) any = c.needs_redraw();
    });
    return any;
}

// Every child appends to the same vector, so rectangles accumulate in child order and are not
// merged.
void Widget::collect_damage(std::vector<Rect>& damage) {
    visit_children([&](Widget& c) { c.collect_damage(damage); });
}

void Widget::clear_redraw() {
    visit_children([](Widget& c) { c.clear_redraw(); });
}

void Widget::paint_frame(Scene& scene, const Affine& transform, text_render::TextRenderer& text,
                         const theme::Theme& theme, DrawContext& draw) {
    paint(scene, transform, text, theme, draw);
}

// With no children, every forwarding default above returns its starting value.
void Widget::visit_children(const Visitor&) {}

}  // namespace zavo_ui::widget
