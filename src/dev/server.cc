// Start-up, banner, stop signals and the serving loop.
#include "dev/server.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "commands/stdio.h"
#include "commands/style.h"
#include "core/types/project/config.h"
#include "db/connection.h"
#include "db/discovery.h"
#include "dev/http_server.h"
#include "dev/state.h"
#include "dev/status.h"
#include "fs/loader.h"
#include "git/workflow/base_branch.h"
#include "platform/open_files.h"

namespace tarvic::dev {
namespace {

namespace style = commands::style;

// StopSignals blocks this set and SignalWatch waits on it. The two have to match: a signal that is
// waited for but not blocked could take its default action and end the process.
sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Settings from the project's config win; a missing one falls back to a value found here or to
// AppState's default. A project that can't be found, a config that fails to load or a working
// directory that can't be read ends start-up with an error text.
Result<AppState, std::string> load_state(const std::optional<std::filesystem::path>& project_path) {
    // The discovery's own text, as every front end gives it for the same missing project.
    auto found = db::discovery::discover_project(project_path);
    if (!found.ok()) return err("Failed to find project: " + found.error().message());
    AppState state;
    state.project_dir = found->project_dir;
    state.code_root = found->code_root.value_or(found->project_dir);
    state.project_path = project_path;
    const std::optional<config::ProjectConfig> config =
        TRY(fs::loader::load_project_config(state.project_dir));
    const config::OverlayConfig* overlay = config && config->overlay ? &*config->overlay : nullptr;
    if (config && config->name) {
        state.project_name = *config->name;
    } else if (state.code_root.has_filename()) {
        // A code root of /work/shop gives "shop". A path that ends in a slash, the root itself
        // included, has no file name and takes the fixed name below.
        state.project_name = utf8::lossy(state.code_root.filename().string());
    } else {
        state.project_name = "Tarvic Project";
    }
    if (overlay && overlay->doc_roots) state.doc_roots = *overlay->doc_roots;
    state.image_resolver =
        ImageResolver::from_config(overlay ? overlay->image_resolver : std::nullopt);
    if (overlay && overlay->image_limits) {
        const config::ImageLimits& limits = *overlay->image_limits;
        // Each limit is replaced on its own: a config that sets only max_width leaves the other
        // two at their defaults.
        if (limits.max_bytes) state.image_limits.max_bytes = *limits.max_bytes;
        if (limits.max_width) state.image_limits.max_width = *limits.max_width;
        if (limits.max_height) state.image_limits.max_height = *limits.max_height;
    }
    std::error_code ec;
    state.cwd = std::filesystem::current_path(ec);
    if (ec) return err("Failed to get current directory: " + ec.message());
    if (config && config->base_branch) {
        state.base_branch = *config->base_branch;
    } else {
        // Detected from the working directory, not from the code root.
        state.base_branch =
            git::base_branch::detect_base_branch_from_path(state.cwd).value_or("main");
    }
    return state;
}

// Stops the server at the first SIGINT or SIGTERM, until `finished` is set.
class SignalWatch {
  public:
    explicit SignalWatch(HttpServer& server) : m_thread([this, &server] { watch(server); }) {}
    // Ends the thread in either phase. If it waits on m_changed, it wakes at once; if it is in
    // sigtimedwait, the notification doesn't reach it and it sees m_finished only after the
    // current slice, so the join can take about 100 ms.
    ~SignalWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

  private:
    void watch(HttpServer& server) {
        const sigset_t set = stop_set();
        const timespec slice{0, 100'000'000};
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_finished) return;
            }
            // A positive result is the signal's number. A timeout or an interruption gives -1, and
            // the loop goes round to look at m_finished again.
            if (::sigtimedwait(&set, nullptr, &slice) > 0) break;
        }
        // Serving may not have begun yet: repeat the stop until it has ended.
        std::unique_lock lock(m_mutex);
        // The lock is let go during stop() so that the destructor can set m_finished meanwhile.
        // Until that is set, stop() is called again after each wait, so it has to bear repeated
        // calls.
        while (!m_finished) {
            lock.unlock();
            server.stop();
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    // Declared last because members are built in this order: the thread starts at once and uses
    // the mutex, the condition variable and the flag.
    std::thread m_thread;
};

}  // namespace

StopSignals::StopSignals() {
    // A write to a connection the peer closed fails with EPIPE instead of ending the process.
    sigset_t set = stop_set();
    // Blocked but not part of stop_set(), so SignalWatch doesn't wait for it and it never counts
    // as a request to stop.
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

StopSignals::~StopSignals() { ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

std::string banner_text(const AppState& state, std::uint16_t port, std::string_view user) {
    const std::string base = "http://localhost:" + std::to_string(port);
    const std::string script = base + "/_tarvic/overlay.js";
    const std::string arrow = style::colored("\u25b8", style::Color::Cyan);
    std::string out = "\n    " + style::bold("t a r v i c  dev server") + "  " +
                      style::dimmed("v" + std::string(VERSION)) + "\n\n";
    out += "    " + style::dimmed("Project") + "  " + state.project_name + "\n";
    out += "    " + style::dimmed("User") + "     " + std::string(user) + "\n";
    out += "    " + style::dimmed("Port") + "     " + std::to_string(port) + "\n";
    if (!state.doc_roots.empty()) {
        std::string roots;
        for (const std::string& root : state.doc_roots) {
            if (!roots.empty()) roots += ", ";
            roots += root;
        }
        out += "    " + style::dimmed("Docs") + " " + roots + "\n";
    }
    out += "\n    " + arrow + " API  " + base + "/api\n";
    out += "    " + arrow + " Overlay  " + script + "\n\n";
    out += "    " + style::dimmed("Add to your app:") + "\n";
    out += "    " + style::dimmed("<script src=\"" + script + "\"></script>") + "\n\n";
    return out;
}

Result<void, std::string> run(const std::optional<std::filesystem::path>& project_path,
                              std::uint16_t port, std::string_view logo) {
    // Every connection holds a descriptor, waiting or served.
    if (auto raised = platform::raise_open_files_limit(); !raised.ok()) {
        (void)commands::write_stderr(
            "Warning: Failed to raise the limit of open files: " + raised.error().message() + "\n");
    }
    AppState state = TRY(load_state(project_path));
    // Opened only to find a failure before the banner is printed; the result goes out of scope
    // with this if.
    if (auto db = db::open(); !db.ok())
        return err("Failed to open database: " + db.error().message());
    auto made = HttpServer::create(state);
    if (!made.ok()) return err("Failed to start the HTTP server: " + made.error());
    HttpServer& server = **made;

    const std::string user = state.git_user();
    (void)commands::write_stderr("\n");
    (void)commands::write_stdout(std::string(logo));
    (void)commands::write_stderr(banner_text(state, port, user));

    // Each document read builds buffers of a few hundred kilobytes on the connection's thread:
    // keep them on the heap, and the heap mapped, rather than map and unmap pages per request.
    ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Bound before the watch starts. A SIGINT or SIGTERM that StopSignals held back during
    // start-up is still pending, and the watch's first wait takes it.
    if (auto bound = server.bind(port); !bound.ok()) {
        return err("Failed to bind to port " + std::to_string(port) + ": " + bound.error());
    }
    Result<void, std::string> served = Ok{};
    {
        // Leaving the block joins the watch's thread, also when serve() fails with no signal, so
        // no stop() comes during the drain below.
        SignalWatch watch(server);
        served = server.serve();
    }
    // Publications still running get a moment to finish before the process ends.
    state.publisher->drain(std::chrono::seconds(2));
    if (!served.ok()) return err("Server error: " + served.error());
    (void)commands::write_stderr("\n  Tarvic dev server stopped.\n");
    return Ok{};
}

}  // namespace tarvic::dev
