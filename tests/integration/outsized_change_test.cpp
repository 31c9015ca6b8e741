// Another device's change that expands far beyond what one change may hold: a connection named
// 10 MiB of one letter, written with the automerge library, in a 410 KB record. At a start, and
// arriving while the program runs, it is set aside as a damaged log is, is not merged and is not
// copied into this device's logs; the program starts and answers as usual under a 3 GiB
// address-space limit. Times and peak memory are kept as properties, beside a start without it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crdt/limits.hpp"
#include "doc/profile_document.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/long_name_log.hpp"
#include "support/saved_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "tests/integration/atspi_run.hpp"
#include "tests/integration/door_client.hpp"
#include "zavo_ui/persist.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace door_test;

constexpr long kPeakLimitKb = 600 * 1024;
const std::string kAddressSpace = "--as=" + std::to_string(3ull << 30);

class OutsizedChange : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = door_test::unavailable({"gdbus", "prlimit"}); !why.empty()) GTEST_SKIP() << why;
        bus_ = std::make_unique<PrivateBus>(dir_);
        client_ = std::make_unique<Gdbus>(bus_->address(), dir_);
        door_test::seed(data_, dir_ / "seed", {box_});
    }

    std::unique_ptr<Program> start(const std::string& name) {
        return std::make_unique<Program>(dir_, name, bus_->address(),
                                         std::map<std::string, std::string>{{"XDG_DATA_HOME", data_.string()}},
                                         std::vector<std::string>{"prlimit", kAddressSpace, "--"});
    }

    // The tree once the program answers on the bus; how long that took is kept as `property`.
    json first_answer(const Program& program, const char* property) {
        const auto t0 = std::chrono::steady_clock::now();
        Reply r;
        const bool up = test_support::eventually([&] { return (r = client_->call("ListResources")).ok; }, 30s, 50ms);
        RecordProperty(
            property,
            int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
        EXPECT_TRUE(up) << r.error << ": " << r.message << "\n" << program.stderr_text();
        return up ? json::parse(r.values.at(0)) : json::array();
    }

    // The bytes of this device's logs: its private copy and its log in the shared folder.
    std::uintmax_t own_logs(const std::string& name) const {
        const fs::path document = dir_ / name / "state" / "zavo" / "remote" / "document";
        const std::string actor = test_support::read_text(document / "actor").substr(0, 32);
        std::uintmax_t bytes = 0;
        for (const fs::path& log : {document / (actor + ".log"), changes_ / (actor + ".log")}) {
            std::error_code ec;
            const auto size = fs::file_size(log, ec);
            if (!ec) bytes += size;
        }
        return bytes;
    }

    // Writes the other device's log as a file-sync tool does: under a hidden name, then renamed.
    void drop_long_name_log() const {
        const fs::path hidden = changes_ / ".incoming";
        test_support::write_bytes(hidden, test_support::long_name_log());
        fs::rename(hidden, dropped_);
    }

    // Whether the dropped log was moved to set-aside/, and nothing else was.
    bool set_aside() const {
        std::error_code ec;
        if (fs::exists(dropped_) || !fs::is_directory(aside_, ec)) return false;
        std::vector<fs::path> moved;
        for (const auto& e : fs::directory_iterator(aside_)) moved.push_back(e.path());
        return moved.size() == 1 && moved[0].filename().string().starts_with(dropped_.filename().string());
    }

    void expect_only_the_box(const json& tree) const {
        EXPECT_NE(find(tree, "remote.connection:" + box_.id.to_string()), nullptr) << tree.dump(2);
        EXPECT_EQ(find(tree, std::string("remote.connection:") + test_support::kLongNameId), nullptr);
    }

    test_support::TempDir tmp_{"remote-outsized-change.", "/tmp"};
    fs::path dir_ = tmp_.path();
    fs::path data_ = dir_ / "data";
    fs::path changes_ = data_ / "zavo" / "remote" / "changes";
    fs::path aside_ = data_ / "zavo" / "remote" / "set-aside";
    fs::path dropped_ = changes_ / "ee01ee01ee01ee01ee01ee01ee01ee01.log";
    remote::SavedConnection box_ = test_support::saved("Build Box", remote::ConnectionKind::Ssh, "127.0.0.1", 22, "me",
                                                       remote::AuthKind::Password);
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<Gdbus> client_;
};

TEST_F(OutsizedChange, InTheSharedFolderAtStartItIsSetAsideAndTheProgramStartsAsUsual) {
    {
        auto usual = start("device");
        expect_only_the_box(first_answer(*usual, "usual_first_answer_ms"));
        RecordProperty("usual_peak_memory_kb", int(usual->peak_memory_kb()));
        ASSERT_EQ(usual->stop(), 0) << usual->stderr_text();
    }
    const std::uintmax_t before = own_logs("device");
    drop_long_name_log();

    auto program = start("device");
    expect_only_the_box(first_answer(*program, "first_answer_ms"));
    const long peak = program->peak_memory_kb();
    RecordProperty("peak_memory_kb", int(peak));
    EXPECT_LT(peak, kPeakLimitKb) << "KiB";
    EXPECT_TRUE(set_aside());
    const std::string err = program->stderr_text();
    EXPECT_NE(err.find(dropped_.string() + " is damaged"), std::string::npos) << err;
    EXPECT_EQ(program->stop(), 0) << err;
    RecordProperty("own_logs_growth_bytes", int(own_logs("device") - before));
    EXPECT_LT(own_logs("device"), before + (1u << 20));
}

TEST_F(OutsizedChange, ArrivingWhileTheProgramRunsItIsSetAsideAndTheDoorAnswersOnward) {
    auto program = start("device");
    expect_only_the_box(first_answer(*program, "first_answer_ms"));
    const std::uintmax_t before = own_logs("device");

    drop_long_name_log();
    // Answers while it is read: the slowest is kept.
    int slowest_ms = 0;
    const bool moved = test_support::eventually(
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            const Reply r = client_->call("ListResources");
            slowest_ms = std::max(
                slowest_ms,
                int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                        .count()));
            return !program->running() || (r.ok && set_aside());
        },
        60s, 50ms);
    RecordProperty("slowest_answer_while_read_ms", slowest_ms);
    ASSERT_TRUE(program->running()) << program->stderr_text();
    ASSERT_TRUE(moved) << program->stderr_text();
    expect_only_the_box(client_->resources());
    const long peak = program->peak_memory_kb();
    RecordProperty("peak_memory_kb", int(peak));
    EXPECT_LT(peak, kPeakLimitKb) << "KiB";
    EXPECT_EQ(program->stop(), 0) << program->stderr_text();
    RecordProperty("own_logs_growth_bytes", int(own_logs("device") - before));
    EXPECT_LT(own_logs("device"), before + (1u << 20));
}

// A name longer than one change may insert, typed into the form (through AT-SPI): the form
// keeps it and says why, as nothing saves it; the longest name saves and stays.
TEST(OutsizedField, TheFormRefusesANameLongerThanAChangeTakesAndSavesTheLongest) {
    if (const std::string why = atspi_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test_support::TempDir home("remote-long-field.");
    test_support::EnvGuard env;
    env.set("XDG_DATA_HOME", (home.path() / "data").c_str());
    env.set("XDG_STATE_HOME", (home.path() / "state").c_str());
    env.set("ZAVO_REMOTE_SAMPLE", nullptr);
    const auto run = atspi_test::run_checker(
        "long_field_check.py", {std::string(REMOTE_BINARY_DIR) + "/remote", std::to_string(crdt::kMaxTextLength)}, 150);
    EXPECT_TRUE(run.ok) << run.output;
    for (const char* step : {"refused ok", "saved ok"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;

    auto document = zavo_ui::persist::open("dev.zavo.remote");
    ASSERT_TRUE(document) << document.error();
    const auto saved = remote::load_connections((*document)->document());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, std::string(crdt::kMaxTextLength, 'a'));
}

}  // namespace
