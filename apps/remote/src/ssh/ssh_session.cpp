/*
 * The UI side of an SSH session and the code that starts one. Input is checked against its limits
 * and queued to the worker without waiting. Output chunks from the worker are fed into the
 * terminal one frame's share at a time. Credentials come from environment variables or from key
 * files under HOME. start_ssh_session makes the status and host-key cells and both bounded
 * channels, moves the worker's ends into a spawned thread, and keeps the other ends in the
 * returned SshSession.
 */
#include "ssh/ssh_session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "profiles/text.hpp"
#include "ssh/ssh_worker.hpp"
#include "worker_threads/worker_threads.hpp"

namespace remote {

namespace fs = std::filesystem;

std::expected<void, std::string> SshSession::send_text(std::string text) {
    return send_input(SshInput{std::move(text), std::nullopt});
}

std::expected<void, std::string> SshSession::send_input(SshInput input) {
    if (input.text.empty()) return std::unexpected("SSH input cannot be empty");
    // With kSshInputLimit at 64 * 1024 the message reads "64 KiB".
    if (input.text.size() > kSshInputLimit)
        return std::unexpected(fmt::format("SSH input exceeds the {} KiB per-operation limit", kSshInputLimit / 1024));
    auto sent = input_.try_send(std::move(input));
    if (sent) return {};
    // A full queue is the only failure the caller can wait out; any other send error is reported
    // as a closed channel.
    if (sent.error() == SendError::Full)
        return std::unexpected("SSH input is busy; wait for the remote session to catch up");
    return std::unexpected("SSH session input channel is closed");
}

std::expected<Receiver<SshAck>, std::string> SshSession::send_text_acknowledged(std::string text) {
    // Capacity 1 is enough, since the worker answers each input once.
    auto [ack, reply] = make_bounded_channel<SshAck>(1);
    auto sent = send_input(SshInput{std::move(text), std::move(ack)});
    if (!sent) return std::unexpected(std::move(sent.error()));
    return std::move(reply);
}

bool SshSession::pump_output() {
    // A share per frame, and at most one full queue: a host that writes faster than the
    // terminal reads, or sequences that cost much for few bytes, would otherwise keep the frame,
    // and with it input and quitting, waiting.
    const std::size_t work_before = terminal.work();
    std::size_t bytes = 0;
    std::size_t chunks = 0;
    // Set first and cleared only when the channel turns out empty, so stopping at the share or at
    // the chunk cap leaves it true.
    output_waiting_ = true;
    // Terminal work counts at kSshCellsPerByte cells a byte: after 512 KiB fed and 2,097,152 cells
    // of work, 524,288 + 524,288 reaches the 1 MiB budget and the loop stops.
    while (bytes + (terminal.work() - work_before) / kSshCellsPerByte < kSshPumpBudget) {
        // Only a fully fed chunk is replaced; a partly fed one resumes at held_fed_ on the next
        // call.
        if (held_fed_ == held_.size()) {
            if (chunks == kSshOutputCapacity) break;
            auto chunk = output_.try_recv();
            if (!chunk) {
                output_waiting_ = false;
                break;
            }
            held_ = std::move(*chunk);
            held_fed_ = 0;
            ++chunks;
        }
        // Slices of at most kSshPumpSlice bytes let the budget be checked within one large chunk.
        const std::size_t n = std::min(kSshPumpSlice, held_.size() - held_fed_);
        terminal.feed(std::span(held_).subspan(held_fed_, n));
        held_fed_ += n;
        bytes += n;
        // Answers to the host's queries go back like typed input, unacknowledged; a full
        // input queue drops them as it drops keys.
        if (auto replies = terminal.take_replies(); !replies.empty()) (void)send_text(std::move(replies));
    }
    return bytes != 0;
}

fs::path home_ssh_key_path(const fs::path& base, std::string_view file) { return base / ".ssh" / file; }

std::vector<fs::path> default_ssh_key_paths() {
    const char* home = std::getenv("HOME");
    // With HOME unset the base is empty, so both paths are relative to the working directory.
    fs::path base = home ? fs::path(home) : fs::path();
    return {home_ssh_key_path(base, "id_ed25519"), home_ssh_key_path(base, "id_ecdsa")};
}

std::optional<std::string> optional_env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string value(v);
    // A value that is not valid UTF-8 is treated as unset.
    if (!is_valid_utf8(value)) return std::nullopt;
    return value;
}

std::expected<SshCredentials, std::string> load_ssh_credentials(bool key_auth, std::span<const fs::path> candidates) {
    if (key_auth) {
        fs::path path;
        // An explicit key is taken as named, without checking that it exists.
        if (auto explicit_key = optional_env_var("REMOTE_SSH_KEY")) {
            path = *explicit_key;
        } else {
            bool found = false;
            for (const auto& candidate : candidates) {
                struct stat st {};
                // The first candidate that stat succeeds on wins, whatever its type; the
                // regular-file check below applies to it too.
                if (::stat(candidate.c_str(), &st) == 0) {
                    path = candidate;
                    found = true;
                    break;
                }
            }
            if (!found) return std::unexpected("no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519");
        }
        // Something other than a file would only be refused later, after connecting; a FIFO
        // would hold the worker in open() for good (the worker checks again as it reads).
        struct stat st {};
        // A failed stat, such as a missing file, falls through and is left to the worker.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return std::unexpected(fmt::format("load key {}: not a regular file", path.string()));
        return SshKeyCredentials{std::move(path), optional_env_var("REMOTE_SSH_KEY_PASSPHRASE")};
    }
    if (auto password = optional_env_var("REMOTE_SSH_PASSWORD")) return SshPasswordCredentials{std::move(*password)};
    return std::unexpected("no SSH password: set REMOTE_SSH_PASSWORD");
}

std::expected<SshSession, std::string> start_ssh_session(SshSessionRequest request) {
    auto status = make_shared_cell(SessionStatus::connecting());
    auto [output_tx, output_rx] = make_bounded_channel<SshChunk>(kSshOutputCapacity);
    auto [input_tx, input_rx] = make_bounded_channel<SshInput>(kSshInputCapacity);
    Terminal terminal(request.cols, request.rows);
    HostKeyCell host_key = make_shared_cell<std::optional<HostKeyProblem>>(std::nullopt);

    try {
        // Copied before `request` is moved into the worker lambda, so the failure handler can
        // still wake the UI.
        auto wake_ui = request.wake_ui;
        worker_threads::spawn(
            "remote-ssh",
            [request = std::move(request), status, host_key, output = std::move(output_tx),
             input = std::move(input_rx)]() mutable {
                run_ssh_session_thread(std::move(request), std::move(status), std::move(host_key), std::move(output),
                                       std::move(input));
            },
            [status, wake_ui = std::move(wake_ui)](std::string_view what) {
                // Keeps an earlier failure's text, because fail_ssh_session does not overwrite a
                // Failed status.
                fail_ssh_session(*status, std::string(what));
                if (wake_ui) wake_ui();
            });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().message());
    }
    return SshSession(std::move(terminal), std::move(status), std::move(output_rx), std::move(input_tx),
                      std::move(host_key));
}

}  // namespace remote
