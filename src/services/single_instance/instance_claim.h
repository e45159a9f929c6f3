#pragma once
// The instance check and claim, serialised by an advisory lock beside the socket.
//
// Connecting first and binding after is check-then-act: two launches that both find nobody
// answering would both unlink and bind, and the later one would take the path from the
// earlier. So the claim happens only under an exclusive flock on a lock file in the same
// private directory, which the first instance then holds for its whole life (released by
// the kernel however the process ends). A launch that finds the lock taken but nobody
// accepting yet is looking at an instance between its claim and its listen, or at one that
// is exiting: it tries the socket again until it can hand over or take the lock itself,
// for as long as ClaimTimings::give_up allows; then it gives up and does not run. Running
// beside the holder instead would put a second instance on the same web data.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::services::single_instance {

// How long a launch waits at most for an instance that is ending to go. Its exit saves the
// window state and lets its page processes go, which takes a second or two even on a busy
// disk; an exit that has not ended by then is stuck, and the user, who is waiting for a
// window, is told so rather than kept waiting unseen.
inline constexpr std::chrono::milliseconds kEndingInstanceWait{20000};

struct ClaimTimings {
    // How long the lock may stay taken with nobody accepting before the wait counts as a
    // long one (an instance whose exit is slow): the launch says so once and keeps waiting,
    // trying less often.
    std::chrono::milliseconds patience{10000};
    std::chrono::milliseconds retry_interval{5};
    // How long a running instance may take to acknowledge a handoff. One still starting
    // answers once its loop runs; past this the message is left with it.
    std::chrono::milliseconds ack_wait{5000};
    // How often the socket and the lock are tried once the wait counts as a long one.
    std::chrono::milliseconds long_wait_interval{100};
    // How long the lock may stay taken with nobody accepting before the launch gives up.
    std::chrono::milliseconds give_up{kEndingInstanceWait};
};

// A bound, listening instance socket and the held lock, owned together. Destroying a claim
// that was not handed on closes both and removes the socket file if it is still ours.
class InstanceClaim {
  public:
    // The raw parts, to pass a claim to code that links its own copy of this class.
    struct Parts {
        std::string socket_path;
        int listen_fd = -1;
        dev_t socket_device = 0;
        ino_t socket_inode = 0;
        int lock_fd = -1;
    };

    explicit InstanceClaim(Parts parts) : parts_(std::move(parts)) {}
    ~InstanceClaim();
    InstanceClaim(InstanceClaim&& other) noexcept;
    InstanceClaim& operator=(InstanceClaim&& other) noexcept;
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    const Parts& parts() const { return parts_; }
    // Gives up ownership: the caller is now responsible for both descriptors and the file.
    Parts release();

  private:
    Parts parts_;
};

enum class CheckOutcome {
    handed_over,      // a running instance has the message; this launch should exit 0
    first,            // this launch holds the claim
    without_handoff,  // an unexpected failure: run, but listen for nobody
    still_ending,     // an instance is ending and did not go in time: this launch must not run
};

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::without_handoff;
    std::optional<InstanceClaim> claim;  // set exactly when outcome is first
};

// The lock file that serialises claims of `socket_path`: the same name with ".lock" in
// place of a ".sock" ending (appended when there is none).
std::string lock_path_for(const std::string& socket_path);

// Hands `message` to the instance listening at `socket_path`, or, when nobody answers,
// takes the lock, removes a socket file left by a dead instance, binds and listens.
//
// A handoff the instance does not acknowledge is not taken for done: an instance that is
// ending stops accepting first and answers nothing, and this launch then waits for its
// lock and claims. An instance of an older version never acknowledges but goes on
// accepting with its lock held: it has the message, so the launch counts as handed over.
//
// `on_long_wait` is called once, on this thread, when the wait for the lock outlasts the
// patience. A wait that outlasts `timings.give_up` ends with still_ending.
CheckResult check_instance(const std::string& socket_path, std::string_view message,
                           ClaimTimings timings = {},
                           const std::function<void()>& on_long_wait = {});

}  // namespace velmora::services::single_instance
