#pragma once
// The Unix-socket ends of the handoff shared by both sides (POSIX only).
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::services::single_instance {

enum class HandoffOutcome {
    handed_over,     // the running instance has the message and said it will act on it
    unacknowledged,  // the message was written but no acknowledgement came: an instance
                     // that is ending, or one of a version that never acknowledges
    claim,           // no instance answers (no file, or nobody accepting): become the first
    no_handoff,      // anything else: run without a listener
};

// The byte a running instance writes back once it has taken a handoff on.
inline constexpr char kHandoffAck = 'A';

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd);

// Connects to `path` and, when a process of the same user accepts, writes the whole
// message, ends its side of the stream and waits up to `ack_wait` for the acknowledgement.
// A listener of another user is never written to.
HandoffOutcome hand_over(const std::string& path, std::string_view message,
                         std::chrono::milliseconds ack_wait = std::chrono::milliseconds{5000});

// True when a process of the same user accepts connections at `path`. The connection is
// closed at once without a byte, which an instance takes for a bare request to bring its
// window forward: made only after a handoff of ours reached it, it asks for nothing more.
bool someone_accepts(const std::string& path);

// Fills a Unix socket address; false when the path does not fit.
bool make_unix_address(const std::string& path, sockaddr_un& address);

}  // namespace velmora::services::single_instance
