/*
 * Connects to a running instance over a Unix stream socket and turns the ways this can fail into a
 * decision for the launch. The handoff and the bare probe share one connect step, which checks the
 * peer's user before a byte is written. The handoff then sends the message, ends its sending side
 * and waits for one byte, in that order; the probe stops once connected.
 */
#include "services/single_instance/instance_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::services::single_instance {

namespace {

#ifdef MSG_NOSIGNAL
// Without this, sending to a peer that has gone raises SIGPIPE, which by default ends the process;
// with it the send fails and is reported.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Owns one descriptor and closes it on every return path; not copyable, so it is never closed
// twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A stream socket may take only part of the bytes, so the view shrinks by what was sent until it
// is empty. An empty message sends nothing and succeeds.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), kSendFlags);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool make_unix_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The size must stay below the array's, leaving a zero from the memset as terminator: with 108
    // bytes, 107 fit. A zero inside the path would cut it short or, at the front on Linux, name an
    // abstract socket.
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string::npos)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::optional<uid_t> peer_uid(int fd) {
#ifdef SO_PEERCRED
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uid;
#endif
}

namespace {

// Connects to `path`: a connected descriptor of a same-user peer, or the outcome without one.
HandoffOutcome connect_to(const std::string& path, Fd& fd) {
    sockaddr_un address;
    if (!make_unix_address(path, address)) return HandoffOutcome::no_handoff;
    // The callers pass the result of socket() unchecked; its failure is caught here.
    if (fd.get() < 0) return HandoffOutcome::no_handoff;
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // A missing file or a refused connect means nobody listens, which sends check_instance on
        // to the lock. Other errors say nothing about whether an instance runs, so they don't lead
        // to a claim.
        return errno == ENOENT || errno == ECONNREFUSED ? HandoffOutcome::claim
                                                        : HandoffOutcome::no_handoff;
    }
    // Someone else's listener at our path must not learn our arguments or working
    // directory; we start on our own instead.
    auto uid = peer_uid(fd.get());
    // A peer whose user can't be determined counts as a stranger.
    if (!uid || *uid != ::geteuid()) return HandoffOutcome::no_handoff;
    // Here this means only connected; nothing has been sent yet.
    return HandoffOutcome::handed_over;
}

// Waits for the acknowledgement byte; false on end of stream, an error or the deadline.
bool wait_for_ack(int fd, std::chrono::milliseconds wait) {
    // Fixed once, so that interrupted calls don't start the wait afresh.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Rounded up: 0.4 ms left polls for 1 ms, where rounding down would give 0 and end the
        // wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char byte = 0;
        ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes read means the peer closed without answering, which counts as no
        // acknowledgement.
        return n == 1 && byte == kHandoffAck;
    }
}

}  // namespace

HandoffOutcome hand_over(const std::string& path, std::string_view message,
                         std::chrono::milliseconds ack_wait) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    HandoffOutcome connected = connect_to(path, fd);
    if (connected != HandoffOutcome::handed_over) return connected;
    if (!send_all(fd.get(), message)) return HandoffOutcome::no_handoff;
    // The end of our stream tells the instance the message is complete; the connection
    // stays open for its answer.
    if (::shutdown(fd.get(), SHUT_WR) != 0) return HandoffOutcome::no_handoff;
    // The whole message was written by now, so a missing answer is kept apart from a failure: the
    // caller has to find out whether sending again would act twice.
    return wait_for_ack(fd.get(), ack_wait) ? HandoffOutcome::handed_over
                                            : HandoffOutcome::unacknowledged;
}

bool someone_accepts(const std::string& path) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return connect_to(path, fd) == HandoffOutcome::handed_over;
}

}  // namespace velmora::services::single_instance
