// Screenshots of the real program, rendered offscreen: a review scene looks the same on every
// start, a render touches none of the person's folders, and a render that cannot show what was
// asked fails without a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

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

TEST_F(Screenshots, ASceneTheProgramDoesNotKnowIsRefusedWithoutAPicture) {
    const fs::path home = dir_ / "home";
    const fs::path png = dir_ / "unknown.png";
    EXPECT_NE(render("ZAVO_REMOTE_SAMPLE=1", "--view-state no-such-scene", png, home), "0\n") << stderr_text();
    EXPECT_NE(stderr_text().find("unknown view state \"no-such-scene\""), std::string::npos) << stderr_text();
    EXPECT_FALSE(fs::exists(png));
    EXPECT_FALSE(fs::exists(home));
}

}  // namespace
