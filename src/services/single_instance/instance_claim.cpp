#include "services/single_instance/instance_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "services/single_instance/handoff_listener.h"
#include "services/single_instance/instance_socket.h"

namespace velmora::services::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

enum class LockState { held, busy, failed };

// Takes the exclusive lock without waiting. The file is opened without following a link
// and close-on-exec, so programs this instance starts never inherit the lock.
LockState try_lock(const std::string& path, int& fd_out) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return LockState::failed;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? LockState::busy : LockState::failed;
    }
    fd_out = fd;
    return LockState::held;
}

// Removes the socket file only while it is still the one we bound.
void remove_if_ours(const std::string& path, dev_t device, ino_t inode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device &&
        st.st_ino == inode)
        ::unlink(path.c_str());
}

}  // namespace

InstanceClaim::~InstanceClaim() {
    if (parts_.listen_fd >= 0) {
        ::close(parts_.listen_fd);
        remove_if_ours(parts_.socket_path, parts_.socket_device, parts_.socket_inode);
    }
    // Last, so that nobody can claim while our file is still there.
    if (parts_.lock_fd >= 0) ::close(parts_.lock_fd);
}

InstanceClaim::InstanceClaim(InstanceClaim&& other) noexcept : parts_(other.release()) {}

InstanceClaim& InstanceClaim::operator=(InstanceClaim&& other) noexcept {
    if (this != &other) {
        InstanceClaim old(release());
        parts_ = other.release();
    }
    return *this;
}

InstanceClaim::Parts InstanceClaim::release() {
    Parts taken = std::move(parts_);
    parts_ = Parts{};
    return taken;
}

std::string lock_path_for(const std::string& socket_path) {
    constexpr std::string_view kSocketEnding = ".sock";
    if (socket_path.ends_with(kSocketEnding))
        return socket_path.substr(0, socket_path.size() - kSocketEnding.size()) + ".lock";
    return socket_path + ".lock";
}

CheckResult check_instance(const std::string& socket_path, std::string_view message,
                           ClaimTimings timings, const std::function<void()>& on_long_wait) {
    const std::string lock_path = lock_path_for(socket_path);
    const Clock::time_point long_wait = Clock::now() + timings.patience;
    const Clock::time_point give_up = Clock::now() + timings.give_up;
    bool waiting_long = false;
    bool delivered = false;  // written once without an acknowledgement
    for (;;) {
        if (!delivered) {
            switch (hand_over(socket_path, message, timings.ack_wait)) {
                case HandoffOutcome::handed_over:
                    return {CheckOutcome::handed_over, std::nullopt};
                case HandoffOutcome::no_handoff:
                    return {CheckOutcome::without_handoff, std::nullopt};
                case HandoffOutcome::unacknowledged:
                    delivered = true;
                    break;
                case HandoffOutcome::claim:
                    break;
            }
        }
        int lock_fd = -1;
        switch (try_lock(lock_path, lock_fd)) {
            case LockState::failed:
                return {CheckOutcome::without_handoff, std::nullopt};
            case LockState::busy:
                // An instance that still accepts while holding the lock took the message
                // without acknowledging it (an older version): sending it again would act
                // twice. One that stopped accepting is ending: wait for its lock.
                if (delivered) {
                    if (someone_accepts(socket_path))
                        return {CheckOutcome::handed_over, std::nullopt};
                    // Whoever listens next did not get it: send it again.
                    delivered = false;
                }
                // Another launch is claiming, or the instance is on its way out and no longer
                // accepts. Its lock goes when it has ended: until then running at all would
                // mean two instances on the same web data. An exit that outlasts the bound
                // is stuck, and this launch ends without running.
                if (Clock::now() >= give_up) return {CheckOutcome::still_ending, std::nullopt};
                if (!waiting_long && Clock::now() >= long_wait) {
                    waiting_long = true;
                    if (on_long_wait) on_long_wait();
                }
                std::this_thread::sleep_for(waiting_long ? timings.long_wait_interval
                                                         : timings.retry_interval);
                continue;
            case LockState::held:
                break;
        }
        // Every instance keeps the lock until after it has removed its socket, so with the
        // lock in hand a file at the path belongs to one that died.
        ::unlink(socket_path.c_str());
        auto bound = listen_at(socket_path);
        if (!bound) {
            // Let a later launch try again rather than keep a lock nobody listens behind.
            ::close(lock_fd);
            return {CheckOutcome::without_handoff, std::nullopt};
        }
        return {CheckOutcome::first,
                InstanceClaim({socket_path, bound.value().fd, bound.value().device,
                               bound.value().inode, lock_fd})};
    }
}

}  // namespace velmora::services::single_instance
