/*
 * Checks how the launch record turns the ZAVO_REMOTE_SAMPLE variable into sample mode, builds the
 * first RemoteApp for a named view state, reports the scenes it cannot show, and describes the
 * window and actions to the framework. Each test first fixes the variable with SampleSwitch, so
 * the result of build_initial_state depends only on the case being run. Results come back as
 * framework root widgets and are cast to RemoteApp before their fields are checked.
 */
#include "app/launch_record.hpp"

#include "app/remote_app.hpp"
#include "support/env.hpp"
#include "zavo_actions/registry.hpp"
#include "zavo_ui/persist.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace remote;
using namespace remote::app;

namespace {

// Sets or clears ZAVO_REMOTE_SAMPLE for one test and restores it afterwards.
struct SampleSwitch : test_support::EnvGuard {
    // A null value is the unset case used by the tests below.
    explicit SampleSwitch(const char* value) { set("ZAVO_REMOTE_SAMPLE", value); }
};

// Records a test failure when the root widget is not a RemoteApp.
RemoteApp& as_app(const zavo_ui::launch::RootWidget& root) {
    auto* app = dynamic_cast<RemoteApp*>(root.get());
    EXPECT_NE(app, nullptr);
    return *app;
}

}  // namespace

// Only the exact text "1" turns sample mode on; leading zeros, surrounding spaces, words, a lone
// high byte, an empty value and an unset variable all leave it off.
TEST(LaunchRecord, SampleModeOnlyForExactlyOne) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},   {nullptr, false}, {"", false},    {"01", false},
        {" 1", false}, {"1 ", false},    {"yes", false}, {"\xff", false},
    };
    for (auto [value, on] : cases) {
        SampleSwitch sample(value);
        EXPECT_EQ(sample_mode_from_environment(), on) << (value ? value : "unset");
        // session-failed is chosen because it needs sample data: with it there are 8 connections
        // and an active session, and without it the scene is reported unavailable.
        auto built = build_initial_state({"session-failed"});
        ASSERT_TRUE(built);
        RemoteApp& app = as_app(*built);
        EXPECT_EQ(app.connections.size(), on ? 8u : 0u);
        // The review scene applies only with sample data, and the launch hears when it does not.
        EXPECT_EQ(app.session.active(), on);
        EXPECT_EQ(view_state_unavailable("session-failed").has_value(), !on);
        // narrow-open is never reported unavailable, whatever the variable says.
        EXPECT_EQ(view_state_unavailable("narrow-open"), std::nullopt);
    }
}

// Navigation scenes need no connections; "form" leaves the list screen, while no name and an
// unknown name both leave forced_nav unset.
TEST(LaunchRecord, NavigationViewStatesApplyWithoutSampleData) {
    SampleSwitch sample(nullptr);
    auto built = build_initial_state({"narrow-open"});
    RemoteApp& app = as_app(*built);
    EXPECT_EQ(app.forced_nav, true);
    auto form = build_initial_state({"form"});
    EXPECT_EQ(as_app(*form).screen, Screen::list());
    auto none = build_initial_state({std::nullopt});
    EXPECT_EQ(as_app(*none).forced_nav, std::nullopt);
    auto unknown = build_initial_state({"not-a-scene"});
    EXPECT_EQ(as_app(*unknown).forced_nav, std::nullopt);
}

// The variable is set to "1" here, yet the default factory still returns an app with no
// connections and no devices.
TEST(LaunchRecord, DefaultFactoryNeverShowsSampleData) {
    SampleSwitch sample("1");
    auto root = new_default_app_state();
    EXPECT_TRUE(as_app(root).connections.empty());
    EXPECT_TRUE(as_app(root).devices.empty());
}

// Pins the thirteen view-state names in their listed order, the 1280 by 800 window, the five
// non-empty hooks, and an action registry that holds only "remote.action" after registration.
TEST(LaunchRecord, SpecNamesTheScenesHooksAndWindowSize) {
    const auto spec = launch_spec();
    EXPECT_EQ(spec.view_states,
              (std::vector<std::string>{"narrow", "narrow-open", "form", "form-zavo", "session-ssh", "session-vnc",
                                        "session-rdp", "session-zavo", "session-connecting", "session-failed",
                                        "confirm-connect", "confirm-delete", "confirm-ssh-trust"}));
    EXPECT_EQ(spec.window_size(), (zavo_ui::launch::WindowSize{1280, 800}));
    EXPECT_TRUE(spec.new_default_state && spec.build_initial_state && spec.open_document && spec.read_document &&
                spec.view_state_unavailable);
    zavo_actions::ActionRegistry registry;
    zavo_ui::app::App application(registry);
    spec.register_actions(application);
    EXPECT_TRUE(registry.contains("remote.action"));
    EXPECT_EQ(registry.size(), 1u);
}
