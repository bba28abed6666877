// Full writes on file descriptors 1 and 2. SIGPIPE is blocked on the writing thread for the
// duration of a write and a pending one is consumed, so that a closed pipe becomes an EPIPE error
// without changing the process's signal disposition (which children would inherit).
#include "commands/stdio.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/io.h"

namespace tarvic::commands {
namespace {

Result<void, std::string> write_all(int fd, std::string_view text) {
    const int saved_errno = errno;
    SigpipeGuard guard;
    auto written = platform::write_all(fd, text);
    errno = saved_errno;
    if (!written.ok()) return err(written.error().message());
    return Ok{};
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
}

SigpipeGuard::~SigpipeGuard() {
    if (!m_blocked) return;
    if (!m_was_pending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&m_pipe, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

Result<void, std::string> write_stdout(std::string_view text) {
    std::fflush(stdout);
    return write_all(STDOUT_FILENO, text);
}

Result<void, std::string> write_stderr(std::string_view text) {
    std::fflush(stderr);
    return write_all(STDERR_FILENO, text);
}

Result<void, CliError> print(std::string_view text) {
    auto written = write_stdout(text);
    if (!written.ok()) return err(CliError::io(std::move(written).error()));
    return Ok{};
}

bool flush_standard_streams() {
    const bool out_ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const bool err_ok = std::fflush(stderr) == 0;
    return out_ok && err_ok;
}

}  // namespace tarvic::commands
