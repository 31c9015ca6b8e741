// Remote heard through a real screen reader: Orca on a private Xvfb and AT-SPI bus, speaking
// through a private speech-dispatcher into a file, the program driven by keys only (Orca's own
// review keys included) against a private sshd (orca_speech_check.py).
#include <gtest/gtest.h>

#include "known_hosts/known_hosts.hpp"
#include "support/env.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tests/integration/atspi_run.hpp"
#include "tests/integration/ssh_server.hpp"

namespace {

using namespace remote;

TEST(ScreenReader, OrcaSpeaksWhatTheWindowSaysAndReachesEveryControlByKeys) {
    if (const std::string why = atspi_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = ssh_test::SshServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    for (const char* tool : {"orca", "speech-dispatcher", "xdotool"})
        if (!test_support::on_path(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    ssh_test::SshServer server;
    const std::string password = "orca " + ssh_test::random_word(12);
    server.make_user(password);
    test_support::TempDir home("remote-orca.");
    test_support::EnvGuard env;
    server.program_env(env, home.path());
    env.set("REMOTE_SSH_PASSWORD", password.c_str());
    const HostKeyIdentity key = server.identity();

    const auto run = atspi_test::run_checker(
        "orca_speech_check.py",
        {std::string(REMOTE_BINARY_DIR) + "/remote", std::to_string(server.port()), server.user(), key.fingerprint,
         std::to_string(test_support::free_port())},
        420);
    EXPECT_TRUE(run.ok) << run.output;
    for (const char* step : {"empty list ok", "form problems ok", "fields ok", "notice ok", "refused ok", "search ok",
                             "list review ok", "host key ok", "trusted ok", "session ended ok"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;

    // The click in the trust dialog pinned the server's key.
    const auto store = known_hosts::load(server.store());
    ASSERT_TRUE(store) << store.error();
    ASSERT_EQ(store->entries.size(), 1u);
    EXPECT_EQ(store->entries[0].port, server.port());
    EXPECT_EQ(store->entries[0].identity, key);
}

}  // namespace
