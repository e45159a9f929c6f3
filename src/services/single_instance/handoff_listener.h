#pragma once
// Accepts handoffs on the instance socket on a thread of its own until destroyed.
//
// Connections are multiplexed with poll, so a peer that never closes or never stops sending
// holds up nobody: each connection is bounded in size and in time and dropped past either.
// Peers of another user are dropped on accept.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/result.h"

namespace velmora::services::single_instance {

struct HandoffLimits {
    size_t max_bytes = 64 * 1024;                   // larger messages are dropped
    std::chrono::milliseconds read_deadline{3000};  // from accept to the peer's close
    size_t max_connections = 64;                    // beyond this, new ones wait in the backlog
};

// A Unix socket bound at a path and listening, and the identity of the file it made there.
struct ListeningSocket {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// Binds and listens at `path` (which must not exist) with the largest backlog allowed; the
// descriptor is close-on-exec and non-blocking. An error names the call that failed.
Result<ListeningSocket> listen_at(const std::string& path);

class HandoffListener {
  public:
    // Receives the complete bytes of one connection whose peer ended its stream in time
    // (none at all is a message too: it asks for the window). Returns true
    // when the instance will act on the message: only then does the peer get the
    // acknowledgement byte. False means the instance is ending: the listener stops
    // accepting, so a launcher that finds nobody accepting waits for the claim instead.
    // Listener thread; it may wait (other connections wait with it).
    using MessageHandler = std::function<bool(std::string bytes)>;

    // Binds and listens at `path` (which must not exist) on the calling thread, then starts
    // the accept thread. An error when binding or listening fails.
    static Result<std::unique_ptr<HandoffListener>> start(const std::string& path,
                                                          MessageHandler on_message,
                                                          HandoffLimits limits = {});
    // Starts the accept thread on a socket that is already listening, taking ownership of
    // its descriptor (closed here also when starting fails).
    static Result<std::unique_ptr<HandoffListener>> start(ListeningSocket socket,
                                                          MessageHandler on_message,
                                                          HandoffLimits limits = {});
    // Stops the thread and closes the socket; leaves the file alone.
    ~HandoffListener();
    HandoffListener(const HandoffListener&) = delete;
    HandoffListener& operator=(const HandoffListener&) = delete;

    // Stops taking new connections (a later connect is refused) without waiting for the
    // thread; connections already accepted are still read and answered. Any thread.
    void stop_accepting();

    // The socket file this listener created, to tell it apart from a later replacement.
    dev_t file_device() const { return device_; }
    ino_t file_inode() const { return inode_; }

  private:
    HandoffListener() = default;
    void run();

    int listen_fd_ = -1;
    int stop_read_ = -1;
    int stop_write_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<bool> accepting_{true};
    MessageHandler on_message_;
    HandoffLimits limits_;
    std::thread thread_;
};

}  // namespace velmora::services::single_instance
