// The launch's steps that need no window: the view-state check, the root widget from the
// factories, the first window size, the title, the registered actions and the document's store.
#include "zavo_ui/host/launch.hpp"

#include <gtest/gtest.h>

#include "zavo_ui/app.hpp"
#include "zavo_ui/persist.hpp"

namespace zavo_ui::host {
namespace {

// A widget that reports the name it was built with, so a test can tell which factory built the
// root and which view state that factory was given.
class Named : public Widget {
public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    std::optional<std::string> widget_name() override { return name_; }

private:
    std::string name_;
};

// The app id's last dotted part, "remote", is what window_title turns into "Remote" below.
launch::LaunchSpec spec_with_states(std::vector<std::string> states) {
    launch::LaunchSpec spec;
    spec.app_id = "dev.zavo.remote";
    spec.view_states = std::move(states);
    return spec;
}

// Options carrying just a view state; nullopt means no view state was asked for.
FrameworkOptions view_state(std::optional<std::string> name) {
    FrameworkOptions options;
    options.view_state = std::move(name);
    return options;
}

// A view state the program does not list is named with the ones it does; one it lists but says
// this start cannot show, in its own words.
TEST(HostLaunch, AViewStateThatCannotBeShownIsNamed) {
    auto spec = spec_with_states({"list", "form"});
    // Each case pairs a requested name with the expected problem: an unlisted name is reported
    // with the known names in the spec's order, a listed name passes, and asking for none passes.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"sessions", "unknown view state \"sessions\" (known: list, form)"},
        {"form", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [name, problem] : cases) EXPECT_EQ(view_state_problem(spec, view_state(name)), problem);
    EXPECT_EQ(view_state_problem(spec_with_states({}), view_state("anything")), std::nullopt)
        << "a program that lists no states takes any name";

    // Once the program supplies this check, its message is returned word for word for a listed
    // name, and nullopt from it lets the name through.
    spec.view_state_unavailable = [](std::string_view name) -> std::optional<std::string> {
        if (name == "form") return "the form needs data";
        return std::nullopt;
    };
    EXPECT_EQ(view_state_problem(spec, view_state("form")), "the form needs data");
    EXPECT_EQ(view_state_problem(spec, view_state("list")), std::nullopt);
    EXPECT_EQ(view_state_problem(spec, view_state("sessions")), "unknown view state \"sessions\" (known: list, form)")
        << "the program is asked only about the states it lists";
}

TEST(HostLaunch, TheRootComesFromTheFactoryWithOptionsFirst) {
    launch::LaunchSpec spec = spec_with_states({});
    // With neither factory set, build_root fails with this fixed message.
    EXPECT_EQ(build_root(spec, {}).error(), "the launch record builds no application state");

    spec.new_default_state = [] { return std::make_unique<Named>("default"); };
    // With only the default factory, the requested view state is not consulted: "list" still
    // yields "default".
    EXPECT_EQ((*build_root(spec, view_state("list")))->widget_name(), "default");

    // When this factory is set it is used in place of the default one and receives the options;
    // its error comes back prefixed with "cannot build the application state: ".
    spec.build_initial_state = [](const launch::LaunchOptions& o) -> std::expected<launch::RootWidget, std::string> {
        if (o.view_state == "broken") return std::unexpected("no such scene");
        return std::make_unique<Named>(o.view_state.value_or("none"));
    };
    EXPECT_EQ((*build_root(spec, view_state("list")))->widget_name(), "list") << "the view state is passed on";
    EXPECT_EQ(build_root(spec, view_state("broken")).error(), "cannot build the application state: no such scene");

    // A factory that returns an empty RootWidget makes build_root fail rather than yield a null
    // root.
    spec.build_initial_state = [](const launch::LaunchOptions&) { return launch::RootWidget{}; };
    EXPECT_FALSE(build_root(spec, {}));
}

TEST(HostLaunch, TheFirstSizeIsTheOptionsThenTheProgramsThenTheDefault) {
    launch::LaunchSpec spec = spec_with_states({});
    FrameworkOptions sized;
    sized.size = launch::WindowSize{800, 600};
    // No size in the options and no size from the program fall back to kDefaultSize.
    EXPECT_EQ(first_window_size(spec, {}), kDefaultSize);
    spec.window_size = [] { return launch::WindowSize{320, 200}; };
    EXPECT_EQ(first_window_size(spec, {}), (launch::WindowSize{320, 200}));
    // A size in the options takes precedence over the program's 320 by 200.
    EXPECT_EQ(first_window_size(spec, sized), (launch::WindowSize{800, 600}));
    // A program size with a zero side is passed over, so the default is used instead.
    spec.window_size = [] { return launch::WindowSize{0, 200}; };
    EXPECT_EQ(first_window_size(spec, {}), kDefaultSize) << "a size with a zero side";
}

TEST(HostLaunch, TitleActionsAndStore) {
    launch::LaunchSpec spec = spec_with_states({});
    // The title is the app id's last dot-separated part with a capital first letter; an id without
    // dots is used whole, and an empty last part gives "Application".
    EXPECT_EQ(window_title(spec), "Remote");
    spec.app_id = "solo";
    EXPECT_EQ(window_title(spec), "Solo");
    spec.app_id = "dev.zavo.";
    EXPECT_EQ(window_title(spec), "Application");

    EXPECT_EQ(registered_actions(spec).size(), 0u);
    // The hook's registrations are what registered_actions returns; the refusing handler is never
    // run here, only its id is looked up.
    spec.register_actions = [](app::App& app) {
        app.action_registry_mut().insert("probe.action", [](std::span<const std::uint8_t>) {
            return std::unexpected(
                zavo_actions::action::ActionError{zavo_actions::action::ActionError::Refused{"unused"}});
        });
    };
    EXPECT_TRUE(registered_actions(spec).contains("probe.action"));

    // Both a missing opener and an opener returning an empty pointer give a null store, not an
    // error.
    EXPECT_EQ(*open_store(spec), nullptr) << "no opener: the document lives in memory";
    spec.open_document = [](std::string_view) { return std::unique_ptr<persist::PersistedDocument>{}; };
    EXPECT_EQ(*open_store(spec), nullptr);
    // The opener is handed the app id, here "dev.zavo.", and its error gains the prefix "cannot
    // open the saved document: ".
    spec.open_document = [](std::string_view id) -> launch::DocumentOpener::result_type {
        return std::unexpected(std::string(id) + " is locked");
    };
    EXPECT_EQ(open_store(spec).error(), "cannot open the saved document: dev.zavo. is locked");

    ASSERT_TRUE(read_document(spec)) << "no reader: an empty document";
    EXPECT_TRUE(read_document(spec)->document.get_heads().empty());
    // A reader's error is prefixed the same way, again naming the app id it was given.
    spec.read_document = [](std::string_view id) -> launch::DocumentReader::result_type {
        return std::unexpected(std::string(id) + " cannot be read");
    };
    EXPECT_EQ(read_document(spec).error(), "cannot read the saved document: dev.zavo. cannot be read");
}

}  // namespace
}  // namespace zavo_ui::host
