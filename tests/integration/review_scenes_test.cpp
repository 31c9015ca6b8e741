// Screenshots of the real program, rendered offscreen: a review scene looks the same on every
// start, a render touches none of the person's folders, and a render that cannot show what was
// asked fails without a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/remote_app.hpp"
#include "doc/profile_document.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "zavo_ui/persist.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScenes[] = {"session-ssh",     "session-vnc",        "session-rdp",
                                   "session-zavo",    "session-connecting", "session-failed",
                                   "confirm-connect", "confirm-delete",     "confirm-ssh-trust"};

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(program_)) GTEST_SKIP() << "the program is not built";
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    }

    // Renders `args` to `png` with the data and state folders below `home`; the exit status as
    // the shell prints it.
    std::string render(const std::string& env, const std::string& args, const fs::path& png, const fs::path& home) {
        // The sample connections name private addresses: no live session may reach them.
        const std::string command =
            "env -u REMOTE_LIVE_SESSIONS -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" +
            (dir_ / "runtime").string() + " XDG_DATA_HOME=" + (home / "data").string() +
            " XDG_STATE_HOME=" + (home / "state").string() + " " + env + " " + program_ + " " + args +
            " --screenshot " + png.string() + " 2>" + (dir_ / "stderr").string() + "; echo $?";
        return test_support::output_of(command);
    }
    std::string stderr_text() const { return test_support::read_text(dir_ / "stderr"); }

    const std::string program_ = std::string(REMOTE_BINARY_DIR) + "/remote";
    test_support::TempDir tmp_{"remote-screenshots."};
    const fs::path dir_ = tmp_.path();
};

// Each scene twice with one home: the same picture, and nothing written to the data or state
// folders, the sample connections included.
TEST_F(Screenshots, ASceneRendersTheSameOnEveryStartAndWritesNothing) {
    const auto render_scene = [&](const std::string& env, const std::string& args, const std::string& name) {
        const fs::path home = dir_ / name;
        std::string first, second;
        for (std::string* out : {&first, &second}) {
            const fs::path png = dir_ / (name + ".png");
            EXPECT_EQ(render(env, args, png, home), "0\n") << name << ": " << stderr_text();
            *out = test_support::read_text(png);
        }
        EXPECT_FALSE(first.empty()) << name;
        EXPECT_TRUE(first == second) << name << " differs between two starts";
        EXPECT_FALSE(fs::exists(home / "data")) << name << " wrote to the data folder";
        EXPECT_FALSE(fs::exists(home / "state")) << name << " wrote to the state folder";
    };
    render_scene("", "", "first-frame");
    render_scene("ZAVO_REMOTE_SAMPLE=1", "", "samples");
    for (const char* scene : kScenes) render_scene("ZAVO_REMOTE_SAMPLE=1", std::string("--view-state ") + scene, scene);
}

// A scene the program does not know, or one that shows the sample connections in a start
// without them: no picture, a status that says so, and why on standard error. The navigation
// scenes apply to every start.
TEST_F(Screenshots, ASceneThatCannotBeShownIsRefusedWithoutAPicture) {
    const struct {
        const char* env;
        std::string scene;
        std::string why;  // empty: rendered
    } cases[] = {
        {"ZAVO_REMOTE_SAMPLE=1", "no-such-scene", "unknown view state \"no-such-scene\""},
        {"", "confirm-delete",
         "view state \"confirm-delete\" shows the sample connections: start with ZAVO_REMOTE_SAMPLE=1"},
        {"ZAVO_REMOTE_SAMPLE=01", "session-failed", "view state \"session-failed\" shows the sample connections"},
        {"", "form", "view state \"form\" shows the sample connections"},
        {"", "narrow", ""},
        {"", "narrow-open", ""},
    };
    for (const auto& c : cases) {
        const fs::path home = dir_ / ("home-" + c.scene);
        const fs::path png = dir_ / (c.scene + ".png");
        const std::string status = render(c.env, "--view-state " + c.scene, png, home);
        EXPECT_FALSE(fs::exists(home)) << c.scene;
        if (c.why.empty()) {
            EXPECT_EQ(status, "0\n") << c.scene << ": " << stderr_text();
            EXPECT_TRUE(fs::exists(png)) << c.scene;
            continue;
        }
        EXPECT_EQ(status, "2\n") << c.scene << ": " << stderr_text();
        EXPECT_NE(stderr_text().find(c.why), std::string::npos) << c.scene << ": " << stderr_text();
        EXPECT_FALSE(fs::exists(png)) << c.scene;
    }
}

// A render shows the person's saved connections, read as a start reads them also while another
// process has them open, and changes nothing under the data and state folders: the sample
// connections kept in a home render as a sample start renders them in an empty one.
TEST_F(Screenshots, ARenderShowsTheSavedConnectionsAndWritesNothing) {
    const fs::path home = dir_ / "home";
    auto document = zavo_ui::persist::open_at(
        {home / "data" / "zavo" / "remote", home / "state" / "zavo" / "remote" / "document"});
    ASSERT_TRUE(document) << document.error();
    const auto samples_app = remote::RemoteApp::with_sample_data();
    for (const auto& c : samples_app->connections) remote::store_connection((*document)->document(), c);
    ASSERT_TRUE((*document)->save_changes());

    const std::string before = test_support::tree_listing(home);
    const fs::path saved = dir_ / "saved.png", samples = dir_ / "samples.png";
    EXPECT_EQ(render("", "", saved, home), "0\n") << stderr_text();
    EXPECT_EQ(test_support::tree_listing(home), before);
    EXPECT_EQ(render("ZAVO_REMOTE_SAMPLE=1", "", samples, dir_ / "empty"), "0\n") << stderr_text();
    EXPECT_TRUE(test_support::read_text(saved) == test_support::read_text(samples))
        << "the render does not show the saved connections";
}

}  // namespace
