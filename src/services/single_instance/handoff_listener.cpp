#include "services/single_instance/handoff_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "services/single_instance/instance_socket.h"

namespace velmora::services::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string bytes;
};

// After an accept failure such as running out of descriptors, wait this long before
// accepting again rather than spinning on a ready listening socket.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

#ifdef MSG_NOSIGNAL
constexpr int kAckFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kAckFlags = MSG_DONTWAIT;  // the socket is made with SO_NOSIGPIPE instead
#endif

// strerror is not thread-safe and listeners may start on any thread. strerror_r comes in
// two forms (GNU returns the text, POSIX fills the buffer); these pick the text from either.
[[maybe_unused]] const char* text_of(const char* returned, const char*) { return returned; }
[[maybe_unused]] const char* text_of(int, const char* buffer) { return buffer; }

std::string error_text(int error) {
    char buffer[128] = {};
    return text_of(::strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace

Result<ListeningSocket> listen_at(const std::string& path) {
    sockaddr_un address;
    if (!make_unix_address(path, address)) return Error{"socket path does not fit"};
    ListeningSocket bound;
    bound.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (bound.fd < 0) return Error{"socket: " + error_text(errno)};
    if (::bind(bound.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(bound.fd);
        return Error{"bind: " + error_text(error)};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        bound.device = st.st_dev;
        bound.inode = st.st_ino;
    }
    if (::listen(bound.fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(bound.fd);
        ::unlink(path.c_str());  // the file is the one we just bound
        return Error{"listen: " + error_text(error)};
    }
    return bound;
}

Result<std::unique_ptr<HandoffListener>> HandoffListener::start(const std::string& path,
                                                                MessageHandler on_message,
                                                                HandoffLimits limits) {
    auto bound = listen_at(path);
    if (!bound) return Error{bound.error()};
    return start(bound.value(), std::move(on_message), limits);
}

Result<std::unique_ptr<HandoffListener>> HandoffListener::start(ListeningSocket socket,
                                                                MessageHandler on_message,
                                                                HandoffLimits limits) {
    std::unique_ptr<HandoffListener> listener(new HandoffListener);
    listener->listen_fd_ = socket.fd;  // closed by the destructor from here on
    listener->device_ = socket.device;
    listener->inode_ = socket.inode;
    listener->on_message_ = std::move(on_message);
    listener->limits_ = limits;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error{"pipe: " + error_text(errno)};
    listener->stop_read_ = pipe_fds[0];
    listener->stop_write_ = pipe_fds[1];
    listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
    return listener;
}

void HandoffListener::stop_accepting() {
    if (!accepting_.exchange(false)) return;
    // A shut-down listening socket refuses connects at once; the thread sees the change
    // when poll wakes for it and leaves the descriptor out from then on.
    ::shutdown(listen_fd_, SHUT_RDWR);
}

HandoffListener::~HandoffListener() {
    if (thread_.joinable()) {
        char byte = 1;
        while (::write(stop_write_, &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : {listen_fd_, stop_read_, stop_write_}) {
        if (fd >= 0) ::close(fd);
    }
}

void HandoffListener::run() {
    std::vector<Connection> connections;
    Clock::time_point accept_paused_until{};
    std::vector<pollfd> fds;
    std::vector<char> chunk(16 * 1024);

    const auto drop = [&connections](size_t i) {
        ::close(connections[i].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        // Expire connections past their deadline before waiting again.
        for (size_t i = connections.size(); i-- > 0;) {
            if (connections[i].deadline <= now) drop(i);
        }
        const bool accepting = accepting_.load() && connections.size() < limits_.max_connections &&
                               now >= accept_paused_until;

        fds.clear();
        fds.push_back({stop_read_, POLLIN, 0});
        fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
        Clock::time_point wake = Clock::time_point::max();
        for (const auto& c : connections) {
            fds.push_back({c.fd, POLLIN, 0});
            if (c.deadline < wake) wake = c.deadline;
        }
        if (!accepting && accepting_.load() && connections.size() < limits_.max_connections &&
            accept_paused_until < wake)
            wake = accept_paused_until;
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            timeout = left < 0 ? 0 : static_cast<int>(left);
        }

        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;  // asked to stop

        // Walk connections from the back so dropping one keeps earlier indices valid.
        for (size_t i = connections.size(); i-- > 0;) {
            const short revents = fds[i + 2].revents;
            if (revents == 0) continue;
            Connection& c = connections[i];
            ssize_t n = ::read(c.fd, chunk.data(), chunk.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) {
                drop(i);
                continue;
            }
            if (n == 0) {  // the peer ended its stream: the message is complete
                std::string bytes = std::move(c.bytes);
                if (on_message_) {
                    // The handler may wait for the main loop; that time is not the other
                    // peers' fault, so their deadlines move on by as much.
                    const Clock::time_point handling = Clock::now();
                    const bool taken = on_message_(std::move(bytes));
                    const auto waited = Clock::now() - handling;
                    for (auto& other : connections) other.deadline += waited;
                    if (taken) {
                        // An older launcher has closed already; a failed send tells nobody.
                        ::send(c.fd, &kHandoffAck, 1, kAckFlags);
                    } else {
                        stop_accepting();
                    }
                }
                drop(i);
                continue;
            }
            c.bytes.append(chunk.data(), static_cast<size_t>(n));
            if (c.bytes.size() > limits_.max_bytes) drop(i);
        }

        if (accepting && fds[1].revents != 0) {
            // Take everything that is waiting, up to the cap.
            while (connections.size() < limits_.max_connections) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        accept_paused_until = Clock::now() + kAcceptBackoff;
                    break;
                }
                auto uid = peer_uid(fd);
                if (!uid || *uid != ::geteuid()) {
                    ::close(fd);
                    continue;
                }
                connections.push_back({fd, Clock::now() + limits_.read_deadline, {}});
            }
        }
    }
    for (const auto& c : connections) ::close(c.fd);
}

}  // namespace velmora::services::single_instance
