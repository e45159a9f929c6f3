#pragma once
// The Unix-socket ends of the handoff shared by both sides (POSIX only).
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::services::single_instance {

enum class HandoffOutcome {
    handed_over,  // the running instance has the whole message
    claim,        // no instance answers (no file, or nobody accepting): become the first
    no_handoff,   // anything else: run without a listener
};

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd);

// Connects to `path` and, when a process of the same user accepts, writes the whole
// message and closes. A listener of another user is never written to.
HandoffOutcome hand_over(const std::string& path, std::string_view message);

// Fills a Unix socket address; false when the path does not fit.
bool make_unix_address(const std::string& path, sockaddr_un& address);

}  // namespace velmora::services::single_instance
