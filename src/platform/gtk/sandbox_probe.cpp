/*
 * Splits the probe in two: the constructor spawns the helper and returns at once, and failure()
 * later reads its stderr from a pipe and collects its exit status. A positive pid_ means there is
 * still a child to wait for. early_failure_ keeps the message from either half, so asking again
 * gives the same answer without waiting.
 */
#include "platform/gtk/sandbox_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velmora::platform::gtk {

SandboxProbe::SandboxProbe() {
    for (const char* helper : {kBwrapPath, kDbusProxyPath}) {
        if (::access(helper, X_OK) != 0) {
            early_failure_ = std::string(helper) + " is missing (" + std::strerror(errno) + ")";
            return;
        }
    }
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would hold back end of file. The copy made at descriptor 2 below does not carry
    // the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        early_failure_ = std::string("cannot start ") + kBwrapPath + ": " + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // What the engine's page processes get: the system read-only, their own process, network,
    // IPC and host-name namespaces, and (for an ordinary user) a user namespace to make them.
    const char* argv[] = {kBwrapPath,
                          "--ro-bind",
                          "/",
                          "/",
                          "--dev",
                          "/dev",
                          "--proc",
                          "/proc",
                          "--unshare-pid",
                          "--unshare-net",
                          "--unshare-ipc",
                          "--unshare-uts",
                          "--die-with-parent",
                          "--new-session",
                          "/bin/true",
                          nullptr};
    pid_t pid = -1;
    int spawned =
        posix_spawn(&pid, kBwrapPath, &actions, nullptr, const_cast<char**>(argv), environ);
    // Once the child has its copy, ours of the write end must go too, or the read loop in
    // failure() would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        // posix_spawn returns the error number itself, so the text is made from that and not from
        // errno.
        early_failure_ = std::string("cannot start ") + kBwrapPath + ": " + std::strerror(spawned);
        return;
    }
    // Set only after a successful spawn, so the early returns above leave nothing to wait for.
    pid_ = pid;
    error_fd_ = pipe_fds[0];
}

// Collects a child nobody asked about, so it does not stay a zombie; this can block until the
// helper ends.
SandboxProbe::~SandboxProbe() {
    if (pid_ > 0) failure();
}

std::string SandboxProbe::failure() {
    if (!early_failure_.empty() || pid_ <= 0) return early_failure_;
    // The helper's complaint, a line or two; more is not read.
    std::string said;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(error_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit the loop still drains the pipe, so a talkative helper cannot block on a
        // full one while we wait for it.
        if (said.size() < 2048) said.append(buffer, static_cast<size_t>(n));
    }
    ::close(error_fd_);
    error_fd_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    if (said.empty()) said = "it ended with status " + std::to_string(status);
    early_failure_ = std::string(kBwrapPath) + " cannot make the sandbox: " + said;
    return early_failure_;
}

}  // namespace velmora::platform::gtk
