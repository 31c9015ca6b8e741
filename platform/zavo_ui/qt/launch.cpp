// run_or_exit: the host in a Qt application, with its window or in an offscreen screenshot run.
#include "zavo_ui/launch.hpp"

#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include "zavo_ui/host/host.hpp"
#include "zavo_ui/host/launch.hpp"
#include "zavo_ui/qt/accessibility.hpp"
#include "zavo_ui/qt/action_door.hpp"
#include "zavo_ui/qt/clipboard.hpp"
#include "zavo_ui/qt/display.hpp"
#include "zavo_ui/qt/frames.hpp"
#include "zavo_ui/qt/platform_settings.hpp"
#include "zavo_ui/qt/session_bus.hpp"
#include "zavo_ui/qt/window.hpp"
#include "zavo_ui/relay/relay.hpp"
#include "zavo_ui/theme.hpp"

namespace zavo_ui::launch {
namespace {

// A screenshot waits at most this long for animations to settle.
constexpr auto kSettleLimit = std::chrono::milliseconds(1500);
// The pause between frames while a screenshot settles.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

// SIGINT and SIGTERM end the event loop like closing the window, so that the document is
// saved and every thread is stopped before the process ends.
int quit_pipe[2] = {-1, -1};

// The handler only writes one byte, which is safe inside a signal handler. The pipe is
// non-blocking, so a full pipe cannot stall the handler, and the result is ignored.
void on_quit_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(quit_pipe[1], &byte, 1);
}

// The notifier watches the pipe's read end and quits the event loop from the UI thread. When the
// pipe cannot be made, it returns null and both signals keep their default action. SA_RESTART
// resumes system calls the signal interrupts.
std::unique_ptr<QSocketNotifier> quit_on_signals() {
    if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(quit_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] { QGuiApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return notifier;
}

// QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
// leaves an existing file as it was. cancelWriting discards the temporary.
bool write_png(const QImage& image, const std::string& path, std::string& error) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString().toStdString();
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        error = writer.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString().toStdString();
        return false;
    }
    return true;
}

// Renders frames until the widget neither animates nor asks for a redraw (or the limit
// passes), then writes the last one.
void take_screenshot(host::Host& host, qt::Painting& painting, const theme::Theme& theme, const std::string& path,
                     const std::string& program) {
    const auto start = std::chrono::steady_clock::now();
    // One frame is always rendered, even when nothing animates.
    host.frame();
    while (host.wants_frame() && std::chrono::steady_clock::now() - start < kSettleLimit) {
        // Handles pending events for up to 5 ms, so that work queued by the frame can progress
        // before the next one.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(static_cast<unsigned long>(kFrameInterval.count()));
        host.frame();
    }
    // The final frame is painted onto an image filled with the theme's background.
    qt::ImageFrame frame(painting, theme.colors.background);
    host.present(frame);
    std::string error;
    if (!write_png(frame.image(), path, error)) {
        host::fail(program, fmt::format("cannot write the screenshot {}: {}", path, error));
    }
}

}  // namespace

void run_or_exit(const LaunchSpec& spec) {
    // Bad options exit with status 2 after printing the usage. --help prints the usage and returns
    // before Qt or the document is touched.
    host::log_to_standard_error();
    const host::CommandLine command = host::CommandLine::of_process();
    const std::string& program = command.program;

    auto parsed = host::parse_options(command.args);
    if (!parsed) host::fail(program, parsed.error() + "\n" + host::options_usage(program), 2);
    const host::FrameworkOptions options = *parsed;
    if (options.help) {
        std::fputs(host::options_usage(program).c_str(), stdout);
        return;
    }

    // Before Qt starts: nothing may start a session bus of its own.
    const auto session_bus = qt::settle_session_bus();

    const bool screenshot = options.screenshot.has_value();
    // The same problem only warns for a window but ends a screenshot run.
    if (auto warning = host::view_state_problem(spec, options)) {
        // A window starts all the same; a screenshot could only show something else than asked.
        if (screenshot) host::fail(program, *warning, 2);
        std::fprintf(stderr, "%s: %s\n", program.c_str(), warning->c_str());
    }
    if (screenshot) {
        // The environment is set before QGuiApplication exists, because Qt reads these variables
        // when it starts.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (auto problem = qt::missing_display_problem(qt::DisplayEnvironment::from_process())) {
        host::fail(program, *problem);
    }
    // A screenshot gets its scale through the host instead (see `scale` below).
    if (options.scale && !screenshot) setenv("QT_SCALE_FACTOR", fmt::format("{}", *options.scale).c_str(), 1);

    // Static because QGuiApplication keeps references to argc and argv, and these must stay valid
    // for its whole life.
    static int qt_argc = 1;
    static std::string qt_program = program;
    static char* qt_argv[] = {qt_program.data(), nullptr};
    std::unique_ptr<QGuiApplication> app;
    {
        // The guard covers only the application's construction.
        qt::StartupFailureGuard guard(program);
        app = std::make_unique<QGuiApplication>(qt_argc, qt_argv);
    }
    const std::string title = host::window_title(spec);
    QGuiApplication::setApplicationName(QString::fromStdString(title));
    QGuiApplication::setDesktopFileName(QString::fromStdString(spec.app_id));
    if (!qt::TextEngine::ui_font_available()) {
        std::fprintf(stderr, "%s: the Inter font is not installed (Debian package fonts-inter); using a substitute\n",
                     program.c_str());
    }
    if (!qt::TextEngine::mono_font_available()) {
        std::fprintf(stderr, "%s: the DejaVu Sans Mono font is not installed (fonts-dejavu-core); using a substitute\n",
                     program.c_str());
    }

    // The document, the root widget and the application's action handlers. A screenshot only
    // renders: it reads the document and writes nothing, keeping what changes in memory.
    std::unique_ptr<host::DocumentStore> store;
    persist::DocumentCopy in_memory;
    if (screenshot) {
        auto read = host::read_document(spec);
        if (!read) host::fail(program, read.error());
        in_memory = std::move(*read);
    } else {
        auto opened = host::open_store(spec);
        if (!opened) host::fail(program, opened.error());
        store = std::move(*opened);
    }
    // The replica id comes from the store for a window, and from the copy that was read for a
    // screenshot.
    auto root = host::build_root(spec, options, store ? store->replica_id() : in_memory.actor);
    if (!root) host::fail(program, root.error());
    zavo_actions::ActionRegistry registry = host::registered_actions(spec);

    const WindowSize size = host::first_window_size(spec, options);
    const double scale = screenshot ? options.scale.value_or(1.0) : 1.0;
    static const theme::Theme theme = theme::Theme::dark();
    qt::Painting painting;
    host::Host host(std::move(*root), theme, painting.text, Size{double(size.width), double(size.height)}, scale);
    if (store) {
        host.attach_store(*store, program);
    } else {
        host.attach_document(in_memory.document);
    }
    qt::QtClipboard clipboard;
    host.set_clipboard(&clipboard);
    const qt::DesktopSettings settings = qt::desktop_settings_from_files();
    host.set_reduced_motion(settings.reduced_motion);
    host.set_text_scale(settings.text_scale);
    device_relay::DeviceRelay relay;
    host.set_relay(&relay);
    // Runs once the store or document, clipboard, settings and relay are all attached.
    host.sync_document();

    if (screenshot) {
        take_screenshot(host, painting, theme, *options.screenshot, program);
        // A screenshot run ends here, without a window or the action door.
        host::end_sessions_and_wait(host);
        return;
    }

    qt::AppWindow window(host, painting);
    qt::AccessBridge access(window, host, [&host] { host.schedule(); });
    window.set_access_bridge(&access);
    window.setTitle(QString::fromStdString(title));
    window.resize(int(size.width), int(size.height));
    host.attach_window(window);
    // The GNOME answer comes later and overrides the settings read from files, scheduling a new
    // frame.
    qt::query_gnome_settings(&window, settings, [&host](qt::DesktopSettings gnome) {
        host.set_reduced_motion(gnome.reduced_motion);
        host.set_text_scale(gnome.text_scale);
        host.schedule();
    });

    // Actions and operations invoked from outside the process: the executor and its door.
    const auto executor = host::action_executor_of(host, std::move(registry));
    // Declared after the executor, so it is destroyed first and its object stops taking calls
    // before the executor goes.
    const qt::ActionDoor door(spec.app_id, *executor, program, session_bus);

    // Signal handling is installed only just before the window shows.
    const auto quit_notifier = quit_on_signals();
    window.show();
    QGuiApplication::exec();
    // After the loop ends, by the window or by a signal: the bridge is cleared, the window
    // detached, the document saved and the sessions ended, in that order.
    window.set_access_bridge(nullptr);
    host.detach_window();
    host.save();
    host::end_sessions_and_wait(host);
}

}  // namespace zavo_ui::launch
