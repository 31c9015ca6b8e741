/*
 * Builds resource trees through chained rvalue setters, each of which edits *this and moves it
 * out, and walks trees depth first into a ResourceSink. ResourceTrees is a sink that rebuilds the
 * trees it is walked through. The last two helpers shape an action's input and guard its payload's
 * type.
 */
#include "zavo_actions/resource.hpp"

namespace zavo_actions::resource {

ActionSpec ActionSpec::with_contract(std::vector<std::string> words, std::array<std::uint8_t, 5> settings) && {
    contract.words = std::move(words);
    contract.settings = settings;
    return std::move(*this);
}

ActionSpec ActionSpec::destructive() && {
    contract.destructive = true;
    return std::move(*this);
}

ActionSpec ActionSpec::with_description(std::string text) && {
    description = std::move(text);
    return std::move(*this);
}

ActionSpec ActionSpec::unavailable(std::string reason_code, std::string message) && {
    contract.availability = Availability{false, std::move(reason_code), std::move(message)};
    return std::move(*this);
}

Resource Resource::with_action(ActionSpec spec) && {
    actions.push_back(std::move(spec));
    return std::move(*this);
}

Resource Resource::with_child(std::vector<Resource> resources) && {
    for (auto& r : resources) children.push_back(std::move(r));
    return std::move(*this);
}

void hand_over(const std::vector<Resource>& roots, ResourceSink& sink) {
    for (const Resource& r : roots) {
        sink.open(r);
        hand_over(r.children, sink);
        sink.close();
    }
}

void ResourceTrees::open(const Resource& resource) {
    // Every field but the children is copied, because each child arrives through its own open()
    // and close() calls; copying the children here as well would hold each one twice.
    Resource opened(resource.id, resource.kind, resource.title);
    opened.actions = resource.actions;
    opened.icon = resource.icon;
    open_.push_back(std::move(opened));
}

void ResourceTrees::close() {
    // The finished resource goes into the resource still open around it, or into the roots once
    // nothing is open: open(A), open(B), close(), close() leaves A as a root with B as its only
    // child.
    Resource closed = std::move(open_.back());
    open_.pop_back();
    (open_.empty() ? roots_ : open_.back().children).push_back(std::move(closed));
}

ActionInput derive_input(const std::vector<params::ActionParam>& parameters, const Encoder& encoder,
                         std::string_view hint) {
    return FormInput{parameters, std::string(hint), encoder};
}

action::EncodedAction enforce_operation_type(action::EncodedAction encoded, std::string_view operation_type) {
    if (encoded.type_id == operation_type) return encoded;
    return action::EncodedAction{std::string(operation_type), {}};
}

}  // namespace zavo_actions::resource
