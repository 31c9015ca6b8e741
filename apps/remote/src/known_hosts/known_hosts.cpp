/*
 * Locates, checks, reads and writes the JSON store of pinned SSH host keys, and words the messages
 * for host-key problems. known_hosts_path takes REMOTE_SSH_KNOWN_HOSTS when it is set. Otherwise
 * it uses XDG_STATE_HOME or HOME/.local/state under zavo/remote, creating that directory with mode
 * 0700. Every store path is checked as a private regular file inside a private real directory.
 * load, trust and forget check before reading, and save checks both before and after its atomic
 * write with mode 0600. Entries are matched by host and port, and the first match decides.
 */
#include "known_hosts/known_hosts.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "atomic_file/atomic_file.hpp"
#include "posix_fd/regular_file.hpp"

namespace remote {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

const char* env(const char* name) { return std::getenv(name); }

// The store's size limit: some 25,000 pinned hosts.
constexpr std::size_t kStoreLimit = 4u << 20;

// The store's bytes, or none when there is no store yet. Only a regular file is read (a FIFO
// or a device put in its place is refused, not waited on), and no more than kStoreLimit.
std::expected<std::optional<std::string>, std::string> read_store(const fs::path& path) {
    auto bytes = posix_fd::read_regular_file(path, kStoreLimit, posix_fd::Links::Refuse);
    if (bytes) return std::move(*bytes);
    const auto& error = bytes.error();
    // A missing store is no error: it yields none, which load turns into an empty store.
    if (error.kind == posix_fd::FileReadError::Kind::System && error.error == ENOENT) return std::nullopt;
    if (error.kind == posix_fd::FileReadError::Kind::NotRegular)
        return std::unexpected("SSH host-key store must be a regular file");
    return std::unexpected(error.text());
}

}  // namespace

// Unknown and changed keys get their sentence without fingerprints. Any other problem has no keys
// to drop and falls back to message, which calls back only for an unknown key, so the pair never
// loops.
std::string message_without_keys(const HostKeyProblem& problem, std::string_view host, std::uint16_t port) {
    if (std::holds_alternative<HostKeyUnknown>(problem))
        return fmt::format("SSH host key for {}:{} needs explicit trust:", host, port);
    if (std::holds_alternative<HostKeyChanged>(problem))
        return fmt::format("SSH host key changed for {}:{}. Connection blocked.", host, port);
    return message(problem, host, port);
}

std::string message(const HostKeyProblem& problem, std::string_view host, std::uint16_t port) {
    if (auto* u = std::get_if<HostKeyUnknown>(&problem))
        return fmt::format("{} {} {}", message_without_keys(problem, host, port), u->presented.algorithm,
                           u->presented.fingerprint);
    if (auto* c = std::get_if<HostKeyChanged>(&problem))
        return fmt::format("SSH host key changed for {}:{}. Expected {} {}; received {} {}. Connection blocked.", host,
                           port, c->stored.algorithm, c->stored.fingerprint, c->presented.algorithm,
                           c->presented.fingerprint);
    // Reached only when the problem is neither unknown nor changed; std::get throws
    // std::bad_variant_access unless it holds HostKeyStoreUnavailable.
    return fmt::format("SSH host-key store is unavailable: {}", std::get<HostKeyStoreUnavailable>(problem).text);
}

std::expected<void, std::string> check_private_mode(const struct stat& status, std::string_view subject) {
    // 077 masks the group and other permission bits, and the owner's bits are not looked at. For
    // example, 0644 has 044 set and is refused, while 0600 passes.
    if (status.st_mode & 077)
        return std::unexpected(fmt::format("{} must not be accessible to group or other users", subject));
    return {};
}

std::expected<void, std::string> check_private_dir(const fs::path& dir) {
    struct stat st {};
    // lstat does not follow a final symlink, so a link to a directory reports a link and fails the
    // S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected("SSH host-key store parent must be a real directory");
    return check_private_mode(st, "SSH host-key store parent");
}

std::expected<void, std::string> check_private_file(const fs::path& path) {
    // The parent as a path's components give it: "a" has an empty parent, "/" none at all,
    // and trailing separators do not count.
    fs::path p = path;
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    // Worked cases: "dir/store.json/" gives parent "dir"; a bare "a" gives an empty parent and is
    // refused, while "./a" gives "."; "/" has no relative part and is refused.
    fs::path parent = p.has_relative_path() ? p.parent_path() : fs::path();
    if (parent.empty()) return std::unexpected("SSH host-key store has no private parent directory");
    if (auto dir = check_private_dir(parent); !dir) return dir;

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A store file that does not exist yet passes, because its parent is already private; save
        // creates it later.
        if (errno == ENOENT) return {};
        return std::unexpected(os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected("SSH host-key store must be a regular file");
    return check_private_mode(st, "SSH host-key store");
}

std::expected<fs::path, std::string> known_hosts_path() {
    // An explicit path gets no directory creation: it must already sit in a private directory.
    if (const char* explicit_path = env("REMOTE_SSH_KNOWN_HOSTS")) {
        fs::path path(explicit_path);
        if (auto ok = check_private_file(path); !ok) return std::unexpected(ok.error());
        return path;
    }
    fs::path base;
    if (const char* state = env("XDG_STATE_HOME")) {
        base = state;
    } else if (const char* home = env("HOME")) {
        base = fs::path(home) / ".local/state";
    } else {
        return std::unexpected("no private state directory is available for SSH host trust");
    }
    const fs::path dir = base / "zavo" / "remote";

    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(os_error(errno));
        std::error_code ec;
        // create_directories may make intermediate directories with its default mode under the
        // umask. Only the last one is narrowed to 0700 below.
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(ec.message());
        if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(os_error(errno));
    }
    // This also runs when the directory already existed, so a loose mode is refused here, not
    // repaired.
    if (auto ok = check_private_dir(dir); !ok) return std::unexpected(ok.error());

    fs::path path = dir / "known-hosts.json";
    if (auto ok = check_private_file(path); !ok) return std::unexpected(ok.error());
    return path;
}

namespace known_hosts {

std::expected<KnownHosts, std::string> load(const fs::path& path) {
    if (auto ok = check_private_file(path); !ok) return std::unexpected(ok.error());
    auto bytes = read_store(path);
    if (!bytes) return std::unexpected(bytes.error());
    // No file yet reads as an empty store; bytes that fail to parse return the parser's error
    // text.
    if (!*bytes) return KnownHosts{};
    auto store = KnownHosts::deserialize_json(**bytes);
    if (!store) return std::unexpected(store.error().to_string());
    return std::move(*store);
}

std::expected<void, std::string> save(const fs::path& path, const KnownHosts& store) {
    if (auto ok = check_private_file(path); !ok) return ok;
    std::string bytes = store.serialize();
    if (auto written = atomic_file::write_with_mode(path, bytes, 0600); !written)
        return std::unexpected(written.error().message());
    // The check is repeated on the file now in place, so save succeeds only if the written store
    // passes as well.
    return check_private_file(path);
}

// Trusting the same identity again writes nothing. A different key for the same host and port is
// refused rather than replaced. Host names compare byte for byte, so "Example.com" and
// "example.com" are separate entries.
std::expected<void, std::string> trust(const fs::path& path, std::string_view host, std::uint16_t port,
                                       const HostKeyIdentity& identity) {
    auto store = load(path);
    if (!store) return std::unexpected(store.error());
    for (const auto& entry : store->entries) {
        if (entry.host == host && entry.port == port) {
            if (entry.identity == identity) return {};
            return std::unexpected("a different trusted host key already exists; forget it before retrusting");
        }
    }
    store->entries.push_back(KnownHostEntry{std::string(host), port, identity});
    return save(path, *store);
}

std::expected<bool, std::string> forget(const fs::path& path, std::string_view host, std::uint16_t port) {
    auto store = load(path);
    if (!store) return std::unexpected(store.error());
    // Every entry with this host and port is removed, not just the first.
    auto removed = std::erase_if(store->entries,
                                 [&](const KnownHostEntry& e) { return e.host == host && e.port == port; });
    // When nothing matched, the store is left unwritten and the result is false.
    if (removed == 0) return false;
    if (auto saved = save(path, *store); !saved) return std::unexpected(saved.error());
    return true;
}

HostKeyVerdict verify(const KnownHosts& store, std::string_view host, std::uint16_t port, HostKeyIdentity presented) {
    // Only the first matching entry is consulted; a later entry for the same host and port never
    // decides.
    for (const auto& entry : store.entries) {
        if (entry.host == host && entry.port == port) {
            if (entry.identity == presented) return HostKeyTrusted{};
            return HostKeyChanged{entry.identity, std::move(presented)};
        }
    }
    return HostKeyUnknown{std::move(presented)};
}

}  // namespace known_hosts

}  // namespace remote
