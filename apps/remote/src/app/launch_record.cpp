/*
 * Builds the launch record the framework uses to start the program: the view-state names, a check
 * that refuses some of them, two state factories, the action hook, the window size and the
 * document open and read callbacks. build_initial_state and view_state_unavailable both read the
 * same sample switch. So a scene that view_state_unavailable lets through is built with sample
 * connections, and any other start gets an empty state.
 */
#include "app/launch_record.hpp"

#include "app/remote_app.hpp"
#include "codecs/codecs.hpp"
#include "zavo_ui/persist.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace remote::app {

bool sample_mode_from_environment() {
    const char* value = std::getenv("ZAVO_REMOTE_SAMPLE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::optional<std::string> view_state_unavailable(std::string_view view_state) {
    // A scene is sample-only when it is in kViewStates but is not one of the two navigation
    // scenes. A name outside kViewStates is not refused here. With the switch unset, "form" gets
    // the message and "narrow" gets nullopt.
    const bool sample_scene = view_state != "narrow" && view_state != "narrow-open" &&
                              std::ranges::find(kViewStates, view_state) != kViewStates.end();
    if (!sample_scene || sample_mode_from_environment()) return std::nullopt;
    return fmt::format("view state \"{}\" shows the sample connections: start with ZAVO_REMOTE_SAMPLE=1", view_state);
}

std::expected<zavo_ui::launch::RootWidget, std::string> build_initial_state(
    const zavo_ui::launch::LaunchOptions& options) {
    const std::string view_state = options.view_state.value_or("");
    // An absent view state becomes "". Neither apply_view_state nor apply_demo_scene matches "",
    // so the app starts with no scene.
    return sample_mode_from_environment() ? new_sample_app_state(view_state, options.document_identity.value_or(""))
                                          : new_app_state(view_state);
}

zavo_ui::launch::RootWidget new_app_state(std::string_view view_state) {
    auto app = RemoteApp::new_();
    app->apply_view_state(view_state);
    return app;
}

zavo_ui::launch::RootWidget new_sample_app_state(std::string_view view_state, std::string_view replica) {
    auto app = RemoteApp::with_sample_data(replica);
    app->apply_view_state(view_state);
    // Both calls get the same name, but they react to different names: apply_view_state only to
    // the two navigation scenes, apply_demo_scene only to the others.
    app->apply_demo_scene(view_state);
    return app;
}

zavo_ui::launch::RootWidget new_default_app_state() { return RemoteApp::new_(); }

void register_actions(zavo_ui::app::App& app) { register_remote_actions(app.action_registry_mut()); }

zavo_ui::launch::WindowSize default_window_size() { return {1280, 800}; }

zavo_ui::launch::LaunchSpec launch_spec() {
    zavo_ui::launch::LaunchSpec spec;
    spec.app_id = std::string(kApplicationId);
    spec.view_states.assign(kViewStates.begin(), kViewStates.end());
    spec.view_state_unavailable = view_state_unavailable;
    spec.new_default_state = new_default_app_state;
    spec.build_initial_state = build_initial_state;
    spec.register_actions = register_actions;
    spec.window_size = default_window_size;
    // Both document callbacks pass the app id straight through to the persistence layer.
    spec.open_document = [](std::string_view app_id) { return zavo_ui::persist::open(app_id); };
    spec.read_document = [](std::string_view app_id) { return zavo_ui::persist::read(app_id); };
    return spec;
}

}  // namespace remote::app
