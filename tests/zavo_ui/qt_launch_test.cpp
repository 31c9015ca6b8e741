// The launcher as a user meets it: the gallery program started with options and environments.
#include <QImage>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qt_test_app.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "zavo_ui/theme.hpp"

// Declared here so that start() can walk the test's own environment when it builds the child's.
extern char** environ;

namespace zavo_ui::qt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What finish() reports is the exit code, or 128 plus the signal number when a signal ended the
// process, together with everything written to standard error. The default status of -1 marks a
// process that never started.
struct ProcessResult {
    int status = -1;
    std::string err;
};

class QtLaunch : public ::testing::Test {
protected:
    // Each test gets a fresh runtime folder, open only to its owner, which start() hands the child
    // as XDG_RUNTIME_DIR.
    void SetUp() override {
        testing::offscreen_app();
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
    }

    // Runs the gallery with `args` in an environment without any display variable, plus `env`.
    ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        const pid_t pid = start(std::move(args), std::move(env));
        // A failed start has already been reported by start(); the default result, with status -1,
        // then fails the caller's status check.
        return pid > 0 ? finish(pid) : ProcessResult{};
    }

    // Starts the gallery as run() does, its standard output going to `out` below the test folder.
    pid_t start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        const std::string program = std::string(REMOTE_BINARY_DIR) + "/zavo_ui_gallery";
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // An entry without '=' makes find return npos, so substr takes the whole entry as its
            // name.
            const std::string name = entry.substr(0, entry.find('='));
            // The caller's display, platform and runtime variables are dropped, so only what a
            // test passes in `env` decides which display the child sees; XDG_RUNTIME_DIR is set
            // again just below.
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
                name == "XDG_RUNTIME_DIR") {
                continue;
            }
            envs.push_back(entry);
        }
        envs.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
        // Entries from `env` follow the inherited ones, so a name given here is added after any
        // inherited copy that was not dropped.
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        // argv and envp point into `program`, `args` and `envs`, which live until posix_spawn
        // returns. Each list ends with the null pointer that the call requires.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string err_path = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, descriptors 2 and 1 are reopened onto files below the test folder and
        // truncated on each start, so a second start in one test overwrites what the first left.
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string out_path = (dir / "out").string();
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            // ADD_FAILURE lets the test go on; callers check for a pid above 0.
            ADD_FAILURE() << "cannot start " << program;
            return -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    ProcessResult finish(pid_t pid) {
        const std::string err_path = (dir / "stderr").string();
        ProcessResult out;
        int status = 0;
        // This blocks until the child ends, so a child that never exits hangs the test.
        waitpid(pid, &status, 0);
        // For example, a child ended by SIGTERM (15) gives 143. AWindowClosesCleanlyOnTerminate
        // expects 0, so the gallery must exit normally on SIGTERM.
        out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Standard error is read only after the child has ended, so the text is complete.
        out.err = test_support::read_text(err_path);
        return out;
    }

    // tmp_ is declared before dir, so it is constructed first and dir can take its path.
    test_support::TempDir tmp_{"zavo-ui-launch-"};
    fs::path dir = tmp_.path();
};

TEST_F(QtLaunch, WithoutADisplayItSaysWhichVariablesToSet) {
    const ProcessResult r = run({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot open a window"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QT_QPA_PLATFORM"), std::string::npos) << r.err;
}

TEST_F(QtLaunch, ADisplayThatCannotBeOpenedIsAClearFailureNotACrash) {
    // No server answers on this display number, and the message must quote it.
    const ProcessResult r = run({}, {{"DISPLAY", ":64999"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot open a window"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\":64999\""), std::string::npos) << r.err;
}

TEST_F(QtLaunch, ScreenshotRendersWithoutADisplay) {
    const std::string png = (dir / "shot.png").string();
    // A size of 320x200 at scale 2 gives 640x400 pixels. The pixel at (638, 398) lies in the
    // bottom-right corner and must match the dark theme's background, each channel within 2 of the
    // colour scaled to 0–255.
    const ProcessResult r = run({"--screenshot", png, "--size", "320x200", "--scale", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 400));
    const Color ground = theme::Theme::dark().colors.background;
    const QRgb corner = image.pixel(638, 398);
    EXPECT_NEAR(qRed(corner), ground.r * 255, 2);
    EXPECT_NEAR(qGreen(corner), ground.g * 255, 2);
    EXPECT_NEAR(qBlue(corner), ground.b * 255, 2);
}

TEST_F(QtLaunch, ScreenshotUsesTheProgramsWindowSize) {
    const std::string png = (dir / "default.png").string();
    // Without --size, the picture takes the gallery's own window size of 1080x720.
    const ProcessResult r = run({"--screenshot=" + png, "--view-state=colors"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(1080, 720));
}

TEST_F(QtLaunch, BadInputIsRefusedWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--size", "wide"}, 2, "invalid --size \"wide\""},
        {{"--bogus"}, 2, "unknown option \"--bogus\""},
        {{"--screenshot", "/nonexistent-dir/x/shot.png"}, 1, "cannot write the screenshot /nonexistent-dir/x/shot.png"},
    };
    // Malformed or unknown options exit with 2; a screenshot that cannot be written exits with 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(QtLaunch, AWindowClosesCleanlyOnTerminate) {
    // The offscreen platform lets a window open without a display, and the debug level makes the
    // gallery log each painted frame on standard error.
    const pid_t pid = start({}, {{"QT_QPA_PLATFORM", "offscreen"}, {"SPDLOG_LEVEL", "debug"}});
    ASSERT_GT(pid, 0);
    // Wait for the first frame in the log on standard error (a loaded machine may take a while).
    const auto painted = [&] {
        return test_support::read_text(dir / "stderr").find("frame 1 painted") != std::string::npos;
    };
    // This polls every 10 ms for up to 500 rounds, about five seconds.
    for (int i = 0; i < 500 && !painted(); ++i) usleep(10'000);
    EXPECT_TRUE(painted());
    // SIGTERM is sent only after the first frame, so the shutdown tested is that of a running
    // window rather than one still starting up.
    kill(pid, SIGTERM);
    const ProcessResult r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test_support::read_text(dir / "out"), "");  // the log never goes to standard output
}

// A window starts with a view state it does not know, saying so; a screenshot cannot show what
// was asked, so it is refused and writes no picture.
TEST_F(QtLaunch, AnUnknownViewStateIsNamedAndOnlyAWindowGoesOn) {
    const std::string known = "unknown view state \"nowhere\" (known: widgets, text, colors)";
    const std::string png = (dir / "unknown.png").string();
    // With --screenshot the unknown state is fatal, giving status 2 and no file. The same state
    // given to a plain window below is only warned about.
    ProcessResult r = run({"--view-state", "nowhere", "--screenshot", png});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(known), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(png));

    const pid_t pid = start({"--view-state", "nowhere"}, {{"QT_QPA_PLATFORM", "offscreen"}, {"SPDLOG_LEVEL", "debug"}});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test_support::eventually(
        [&] { return test_support::read_text(dir / "stderr").find("frame 1 painted") != std::string::npos; }, 30s,
        10ms));
    kill(pid, SIGTERM);
    r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    // The warning still reaches standard error, yet the window paints and exits with 0.
    EXPECT_NE(r.err.find(known), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zavo_ui::qt
