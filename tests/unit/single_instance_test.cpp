/*
 * Tests the single-instance handoff with real Unix sockets, lock files and processes in temporary
 * directories. It covers the choice of a private socket directory, the listener that receives
 * messages, hand_over, which sends one, and the service that joins them. Listener tests write raw
 * bytes to a socket and wait on an Inbox that another thread fills. Service tests build several
 * ServiceHarness objects in one process, which meet because RuntimeDirEnv pointed XDG_RUNTIME_DIR
 * at the same directory beforehand. Tests that need a second user are skipped unless run as root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "framework/app.h"
#include "services/single_instance/handoff_listener.h"
#include "services/single_instance/instance_socket.h"
#include "services/single_instance/single_instance_service.h"
#include "services/single_instance/socket_path.h"

using namespace velmora;
using namespace velmora::services::single_instance;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Generous bound for waiting on another thread; only guards against a hang.
constexpr auto kPatience = 20s;
// Serves as both user and group id, in setgid, setuid and chown.
constexpr uid_t kNobody = 65534;

// mkdtemp fills in the X's in place, so the name must be a writable array. It creates the
// directory with mode 0700; tests that involve another user have to open it up first. The short
// name matters too: a socket path must fit in sun_path, 108 bytes on Linux.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/vsi-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Sets (or with nullptr unsets) an environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    // Empty optional means the variable was not set, which differs from set to an empty string;
    // the destructor unsets it in the first case and restores "" in the second.
    std::optional<std::string> saved;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        // Copied before the change below, since setenv and unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name.c_str())) saved = old;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (saved)
            ::setenv(name.c_str(), saved->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// Points XDG_RUNTIME_DIR somewhere, and leaves the launch without an activation token
// unless a test sets one, whatever the environment the tests run in.
struct RuntimeDirEnv {
    ScopedEnv runtime_dir;
    // A test that wants a token declares its own ScopedEnv after this object. That one is
    // destroyed first and puts back the unset state, then this one restores the outer environment.
    ScopedEnv activation{"XDG_ACTIVATION_TOKEN", nullptr};
    ScopedEnv startup{"DESKTOP_STARTUP_ID", nullptr};
    explicit RuntimeDirEnv(const char* value) : runtime_dir("XDG_RUNTIME_DIR", value) {}
};

// Collects what the listener hands on, for a test thread to wait for.
struct Inbox {
    // Guards messages, which the listener's thread appends to while the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;

    void add(std::string m) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(m));
        changed.notify_all();
    }
    // Returns true as soon as n messages are there, including ones that came before the call, and
    // false after kPatience. It says nothing about messages still to come, so tests that expect a
    // drop send a good message afterwards and wait for that one.
    bool wait_for_count(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return messages.size() >= n; });
    }
    // Returns a copy, so the caller can sort or compare it without holding the lock.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return messages;
    }
    // A listener on `path` that hands its messages to this inbox.
    auto listen(const std::string& path, HandoffLimits limits = {}) {
        // The callback keeps a pointer to this inbox, so the inbox must outlive the listener.
        // Tests declare the inbox first for that reason.
        return HandoffListener::start(
            path,
            [this](std::string b) {
                add(std::move(b));
                return true;
            },
            limits);
    }
};

// Returns a connected descriptor that the caller must close, or -1 when the path does not fit an
// address or the connection fails.
int connect_to(const std::string& path) {
    sockaddr_un address;
    if (!make_unix_address(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The close is part of the message: the listener delivers the bytes only once the peer has closed.
// MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE that
// would kill the test program.
void send_and_close(const std::string& path, const std::string& bytes) {
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// True once the server has closed its end (read gives end of file or a reset).
bool closed_by_server(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Nothing happened within kPatience, so the server still holds the connection open.
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0)
        return false;
    char byte;
    // Zero is end of file and a negative result an error such as a reset. A byte of data gives
    // false.
    return ::recv(fd, &byte, 1, 0) <= 0;
}

bool running_as_root() { return ::geteuid() == 0; }

// Runs `body` in a child process as user nobody; returns the child's exit status.
template <class F>
int as_nobody(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. _exit ends the child without running the test program's exit handlers or flushing
        // its copied output buffers.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 100 means the switch of user failed and 101 that the child did not exit normally, so a body
    // should return other values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// One launch of the program on a fake platform. The constructor runs the whole start, so when it
// returns the service has already claimed, handed over or given up on handoffs.
struct ServiceHarness {
    velmora::testing::FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    // Owned by the app once the service is moved into the builder; this is only a view for checks.
    SingleInstanceService* service = nullptr;
    // Statuses passed to the exit callback. Recording them instead of exiting lets a "second
    // instance" end while the test goes on.
    std::vector<int> exits;
    Inbox handoffs;  // "cwd|arg,arg" and "#token" when one came

    explicit ServiceHarness(std::vector<std::string> args = {"/usr/bin/velmora"},
                            HandoffLimits limits = {}, ClaimTimings timings = {}) {
        auto p = std::make_unique<velmora::testing::FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        auto s = std::make_unique<SingleInstanceService>(
            "com.velmora.desktop",
            [this](framework::App&, std::vector<std::string> a, std::string cwd,
                   std::string token) {
                // Working directory /h, arguments a and b and token t give "/h|a,b#t"; without a
                // token the "#" part is left out.
                std::string joined = cwd + "|";
                for (size_t i = 0; i < a.size(); ++i) joined += (i ? "," : "") + a[i];
                if (!token.empty()) joined += "#" + token;
                handoffs.add(joined);
                return true;
            },
            [this](int status) { exits.push_back(status); }, limits, timings);
        service = s.get();
        builder.service(std::move(s));
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which live until the constructor returns.
        for (auto& a : args) argv.push_back(a.data());
        auto built = builder.build(std::make_shared<framework::AppContext>(),
                                   static_cast<int>(argv.size()), argv.data());
        // Expects the build to succeed. The test of a stuck exit, whose build must fail, uses its
        // own builder.
        app = std::move(built.value());
    }
};

}  // namespace

TEST(PrivateDir, CreatesAMissingDirectoryWithOwnerOnlyAccess) {
    TempDir tmp;
    const std::string dir = tmp.path + "/mine";
    ASSERT_TRUE(ensure_private_dir(dir));
    // lstat looks at the path itself, so a symbolic link to a directory would not pass the S_ISDIR
    // check.
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(ensure_private_dir(dir));  // and accepts it the next time
}

TEST(PrivateDir, RefusesWhatIsNotOurOwnClosedDirectory) {
    TempDir tmp;
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
    };
    // The first two set their mode with chmod because mkdir's mode is cut down by the umask: 0770
    // under umask 022 would come out as 0750 and no longer be group writable.
    std::vector<Case> cases{
        {"open to others",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0755);
         }},
        {"group writable",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0770);
         }},
        {"a link to our own private dir",
         [&tmp](const std::string& p) {
             ::mkdir((tmp.path + "/real").c_str(), 0700);
             // The link's target would be accepted on its own, so the refusal must come from the
             // link.
             ASSERT_EQ(::symlink((tmp.path + "/real").c_str(), p.c_str()), 0);
         }},
        {"a plain file", [](const std::string& p) { ::close(::creat(p.c_str(), 0600)); }},
    };
    for (const auto& c : cases) {
        // The case's index in the vector, giving the paths /0 to /3 so that cases do not meet each
        // other's files.
        const std::string path = tmp.path + "/" + std::to_string(&c - cases.data());
        c.make(path);
        EXPECT_FALSE(ensure_private_dir(path)) << c.name;
    }
}

TEST(PrivateDir, RefusesADirectoryOfAnotherUser) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a directory for another user";
    TempDir tmp;
    const std::string dir = tmp.path + "/squatted";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the only thing wrong with this directory.
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    EXPECT_FALSE(ensure_private_dir(dir));
}

TEST(SocketDir, UsesTheRuntimeDirElseAPrivateDirPerUser) {
    TempDir tmp;
    {
        // An absolute runtime directory is returned as it is, with no directory of the program's
        // own below it.
        RuntimeDirEnv env("/run/user/4242");
        auto dir = instance_socket_dir("com.velmora.desktop", tmp.path);
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir.value(), "/run/user/4242");
    }
    // Unset, relative and empty all lead to the fallback. The first pass creates that directory,
    // the next two find it and must accept it again.
    for (const char* unusable : {(const char*)nullptr, "relative/dir", ""}) {
        RuntimeDirEnv env(unusable);
        auto dir = instance_socket_dir("com.velmora.desktop", tmp.path);
        ASSERT_TRUE(dir);
        // Dots in the identifier become underscores and the effective user id follows: for user
        // 1000 the name is com_velmora_desktop-1000.
        EXPECT_EQ(dir.value(), tmp.path + "/com_velmora_desktop-" + std::to_string(::geteuid()));
        struct stat st {};
        ASSERT_EQ(::lstat(dir.value().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A fallback directory someone made open to others is not used.
    RuntimeDirEnv env(nullptr);
    ::chmod((tmp.path + "/com_velmora_desktop-" + std::to_string(::geteuid())).c_str(), 0777);
    // The open mode is refused, not quietly set back to 0700.
    EXPECT_FALSE(instance_socket_dir("com.velmora.desktop", tmp.path));
}

TEST(HandoffListener, DeliversEachConnectionsBytesWhenThePeerCloses) {
    TempDir tmp;
    const std::string path = tmp.path + "/s.sock";
    Inbox inbox;
    auto listener = inbox.listen(path);
    ASSERT_TRUE(listener) << listener.error();
    // The s suffix keeps the embedded zero bytes; a plain literal would end at the first one. The
    // other entries show that the listener does not judge content: a connection closed without a
    // byte arrives as an empty message, and a byte that is not valid UTF-8 arrives unchanged.
    const std::vector<std::string> sent{"/h\0\0v\0--hidden"s, "", "no separator", "\xFF"};
    for (const auto& bytes : sent) send_and_close(path, bytes);
    ASSERT_TRUE(inbox.wait_for_count(sent.size()));
    auto got = inbox.snapshot();
    // Each message has its own connection and the order of delivery is not part of the check, so
    // both sides are sorted.
    std::sort(got.begin(), got.end());
    auto expected = sent;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST(HandoffListener, ConnectionThatNeverClosesDoesNotHoldUpOthers) {
    TempDir tmp;
    const std::string path = tmp.path + "/s.sock";
    Inbox inbox;
    // A deadline far beyond the test: the later handoff must not wait for it.
    HandoffLimits limits;
    limits.read_deadline = std::chrono::hours(1);
    auto listener = inbox.listen(path, limits);
    ASSERT_TRUE(listener);
    // One peer sends nothing and the other only a part. Neither closes, so neither may count as a
    // finished message.
    int silent = connect_to(path);
    int chatty = connect_to(path);
    ASSERT_GE(silent, 0);
    ASSERT_GE(chatty, 0);
    ASSERT_EQ(::send(chatty, "partial", 7, MSG_NOSIGNAL), 7);
    send_and_close(path, "/\0\0after"s);
    ASSERT_TRUE(inbox.wait_for_count(1));
    // Exact equality also shows that "partial" was not delivered.
    EXPECT_EQ(inbox.snapshot(), (std::vector<std::string>{"/\0\0after"s}));
    ::close(silent);
    ::close(chatty);
}

TEST(HandoffListener, DropsConnectionsPastTheirDeadlineOrSizeWithoutDelivering) {
    TempDir tmp;
    const std::string path = tmp.path + "/s.sock";
    Inbox inbox;
    HandoffLimits limits;
    limits.max_bytes = 1024;
    limits.read_deadline = 300ms;
    auto listener = inbox.listen(path, limits);
    ASSERT_TRUE(listener);

    int slow = connect_to(path);
    ASSERT_GE(slow, 0);
    // These four bytes would be delivered if the peer closed. It keeps the connection open, so
    // after 300 ms they are thrown away.
    ASSERT_EQ(::send(slow, "/\0\0v"s.data(), 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(closed_by_server(slow));  // the deadline passed without our close
    ::close(slow);

    int big = connect_to(path);
    ASSERT_GE(big, 0);
    // One byte over the limit, 1025 in all.
    const std::string bytes(limits.max_bytes + 1, 'a');
    ASSERT_EQ(::send(big, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(closed_by_server(big));
    ::close(big);

    // Exactly the limit is still a message.
    send_and_close(path, std::string(limits.max_bytes, 'b'));
    ASSERT_TRUE(inbox.wait_for_count(1));
    // The only message in the inbox, so neither the slow nor the big connection left anything
    // behind.
    EXPECT_EQ(inbox.snapshot(), (std::vector<std::string>{std::string(limits.max_bytes, 'b')}));
}

TEST(HandoffListener, KeepsServingWhenConnectionsExceedTheCap) {
    TempDir tmp;
    const std::string path = tmp.path + "/s.sock";
    Inbox inbox;
    HandoffLimits limits;
    limits.max_connections = 2;
    limits.read_deadline = 300ms;
    auto listener = inbox.listen(path, limits);
    ASSERT_TRUE(listener);
    std::vector<int> idle;
    // With a cap of two, two of these are served and two wait in the backlog along with "late". A
    // Unix socket's connect succeeds once it is queued, so the loop does not block. Each pair
    // lasts 300 ms, which puts "late" at roughly 600 ms.
    for (int i = 0; i < 4; ++i) idle.push_back(connect_to(path));
    // Waits in the backlog until idle connections expire, then gets through.
    send_and_close(path, "late"s);
    ASSERT_TRUE(inbox.wait_for_count(1));
    EXPECT_EQ(inbox.snapshot(), (std::vector<std::string>{"late"}));
    for (int fd : idle) ::close(fd);
}

TEST(HandoffListener, DropsPeersOfAnotherUser) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to connect as another user";
    // mkdtemp's 0700 would stop the other user at the directory, so it is opened here. The socket
    // file is opened below as well, since connecting needs write permission on it.
    TempDir tmp;
    ::chmod(tmp.path.c_str(), 0755);
    const std::string path = tmp.path + "/s.sock";
    Inbox inbox;
    auto listener = inbox.listen(path);
    ASSERT_TRUE(listener);
    ::chmod(path.c_str(), 0777);
    int status = as_nobody([&] {
        // Runs in the forked child, so it reports through its return value and makes no test
        // assertions.
        int fd = connect_to(path);
        if (fd < 0) return 1;
        ::send(fd, "/\0\0foreign", 10, MSG_NOSIGNAL);
        ::close(fd);
        return 0;
    });
    ASSERT_EQ(status, 0);  // it did connect, so the drop below is the listener's choice
    // Sent after the foreign connection, so its arrival shows that the listener went on serving,
    // and its being alone shows that the foreign bytes were dropped.
    send_and_close(path, "mine"s);
    ASSERT_TRUE(inbox.wait_for_count(1));
    EXPECT_EQ(inbox.snapshot(), (std::vector<std::string>{"mine"}));
}

TEST(HandOver, NeverWritesToAListenerOfAnotherUser) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to listen as another user";
    TempDir tmp;
    ::chmod(tmp.path.c_str(), 0777);
    const std::string path = tmp.path + "/s.sock";
    // ready tells the parent that the child is listening, and result carries back the number of
    // bytes the child received.
    int ready[2], result[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(result), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        sockaddr_un address;
        make_unix_address(path, address);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0)
            ::_exit(101);
        // Only after listen; otherwise the parent could connect too early and find nobody there.
        if (::write(ready[1], "r", 1) != 1) ::_exit(102);
        // Returns only if hand_over really connects, so a count of 0 means it connected and then
        // wrote nothing.
        int conn = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        ssize_t total = 0, n;
        while ((n = ::read(conn, buffer, sizeof buffer)) > 0) total += n;
        // Report how many bytes the other side wrote to us.
        if (::write(result[1], &total, sizeof total) != sizeof total) ::_exit(103);
        ::_exit(0);
    }
    char byte;
    // Blocks until the child is listening.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The argument must not reach a process of another user, and the launch must not claim the
    // socket either.
    EXPECT_EQ(hand_over(path, "/\0\0secret-arg"s), HandoffOutcome::no_handoff);
    // Starts at -1, so the 0 expected below must have come through the pipe.
    ssize_t received = -1;
    ASSERT_EQ(::read(result[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], result[0], result[1]}) ::close(fd);
}

TEST(HandOver, TellsNoInstanceFromOtherFailures) {
    TempDir tmp;
    // No file: claim.
    EXPECT_EQ(hand_over(tmp.path + "/none.sock", "x"), HandoffOutcome::claim);
    // A file left by a dead instance, bound but nobody listening: claim.
    const std::string stale = tmp.path + "/stale.sock";
    {
        // bind creates the socket file and close does not remove it, so the path stays behind with
        // no one to answer. A connection to it is refused, as after a crash.
        sockaddr_un address;
        make_unix_address(stale, address);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(hand_over(stale, "x"), HandoffOutcome::claim);
    // A file on the way instead of a directory, a path too long: no handoff, no claim.
    const std::string plain = tmp.path + "/plain";
    ::close(::creat(plain.c_str(), 0600));
    EXPECT_EQ(hand_over(plain + "/below.sock", "x"), HandoffOutcome::no_handoff);
    // 201 bytes do not fit a socket address, so this fails before any connection is tried.
    EXPECT_EQ(hand_over("/" + std::string(200, 'x'), "x"), HandoffOutcome::no_handoff);
}

TEST(SingleInstanceService, SecondInstanceHandsItsDirectoryAndArgsOverAndExitsZero) {
    TempDir tmp;
    RuntimeDirEnv env(tmp.path.c_str());
    ServiceHarness first;
    EXPECT_EQ(first.service->role(), InstanceRole::first);
    EXPECT_EQ(first.service->socket_path(), tmp.path + "/com_velmora_desktop_si.sock");
    EXPECT_TRUE(fs::is_socket(first.service->socket_path()));

    // \xFF is not valid UTF-8. The first instance receives it as the replacement character U+FFFD,
    // bytes EF BF BD.
    ServiceHarness second({"/usr/bin/velmora", "--hidden", "\xFF"});
    // A successful handoff asks for exit status 0, so the launcher sees no error.
    EXPECT_EQ(second.exits, std::vector<int>{0});
    EXPECT_TRUE(first.exits.empty());
    ASSERT_TRUE(first.handoffs.wait_for_count(1));
    EXPECT_EQ(first.handoffs.snapshot(),
              (std::vector<std::string>{fs::current_path().string() +
                                        "|/usr/bin/velmora,--hidden,\xEF\xBF\xBD"}));
}

TEST(SingleInstanceService, SecondInstanceHandsItsLaunchersActivationTokenOver) {
    TempDir tmp;
    RuntimeDirEnv env(tmp.path.c_str());
    ServiceHarness first;
    struct Case {
        const char* name;
        const char* xdg_token;
        const char* startup_id;
        std::string expected_suffix;
    };
    std::vector<Case> cases{
        {"xdg-activation token", "wl-token-1", nullptr, "#wl-token-1"},
        {"startup id only (older GLib, X11)", nullptr, "host-42_TIME1234", "#host-42_TIME1234"},
        {"both: the xdg-activation token wins", "wl-token-2", "host-43_TIME1", "#wl-token-2"},
        {"empty variables are no token", "", "", ""},
        {"neither", nullptr, nullptr, ""},
    };
    const std::string prefix = fs::current_path().string() + "|/usr/bin/velmora,--hidden";
    // The first instance stays up across the cases. Each turn adds one message, so waiting for i +
    // 1 makes back() this turn's message and not the previous one's.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Set for this turn only and put back at its end; nullptr unsets the variable, "" leaves
        // it set but empty.
        ScopedEnv xdg("XDG_ACTIVATION_TOKEN", c.xdg_token);
        ScopedEnv startup("DESKTOP_STARTUP_ID", c.startup_id);
        ServiceHarness second({"/usr/bin/velmora", "--hidden"});
        EXPECT_EQ(second.exits, std::vector<int>{0}) << c.name;
        ASSERT_TRUE(first.handoffs.wait_for_count(i + 1)) << c.name;
        EXPECT_EQ(first.handoffs.snapshot().back(), prefix + c.expected_suffix) << c.name;
    }
}

TEST(SingleInstanceService, ReplacesAStaleSocketAndRemovesItsOwnAtRelease) {
    TempDir tmp;
    RuntimeDirEnv env(tmp.path.c_str());
    const std::string path = tmp.path + "/com_velmora_desktop_si.sock";
    {
        sockaddr_un address;
        make_unix_address(path, address);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // as if its owner had been killed
    }
    ServiceHarness first;
    EXPECT_EQ(first.service->role(), InstanceRole::first);
    // No exit: the dead socket file was not mistaken for a running instance.
    EXPECT_TRUE(first.exits.empty());
    ServiceHarness second;  // and the new listener answers
    EXPECT_EQ(second.exits, std::vector<int>{0});
    ASSERT_TRUE(first.handoffs.wait_for_count(1));

    // Stands in for the end of the program, when the service lets go of its socket and claim.
    first.app->resources().release_all();
    // symlink_status looks at the path itself, so even a dangling link would count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(SingleInstanceService, ReleaseLeavesASocketThatIsNoLongerOurs) {
    TempDir tmp;
    RuntimeDirEnv env(tmp.path.c_str());
    ServiceHarness first;
    const std::string path = first.service->socket_path();
    ASSERT_EQ(first.service->role(), InstanceRole::first);
    // Someone replaced the file since.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    Inbox other;
    // Binds a new socket at the same path, so the name matches but the file is no longer the one
    // the first instance made.
    auto replacement = other.listen(path);
    ASSERT_TRUE(replacement);
    first.app->resources().release_all();
    // Release must tell its own file from a later one. Removing by path alone would cut off
    // whoever listens there now.
    EXPECT_TRUE(fs::is_socket(path));
    // With the first instance gone its claim is free: the next launch claims, and it
    // removes the file it then binds when it ends.
    replacement.value().reset();
    // This succeeds because ending a bare listener leaves its file in place; removal belongs to
    // the service's release.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ServiceHarness newer;
    ASSERT_EQ(newer.service->role(), InstanceRole::first);
    newer.app->resources().release_all();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(SingleInstanceService, ALaunchWhileAnotherHoldsTheClaimWithoutListeningWaitsAndClaims) {
    // The holder is an instance on its way out, slower than the patience: the launch waits
    // for it instead of starting a second instance without a listener.
    TempDir tmp;
    RuntimeDirEnv env(tmp.path.c_str());
    const std::string lock = tmp.path + "/com_velmora_desktop_si.lock";
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // An flock belongs to the open file, not to the process, so the service's own open of this
    // path conflicts with it just as if another process held it.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::atomic<bool> released{false};
    std::thread ending([&] {
        // Longer than the 200 ms given as the first timing below, so the launch has to go on
        // waiting past it. Closing the descriptor then frees the lock.
        std::this_thread::sleep_for(500ms);
        released = true;
        ::close(held);
    });
    // Blocks in the constructor until the lock is free, which is why the release has to happen on
    // another thread.
    ServiceHarness h({"/usr/bin/velmora"}, {}, ClaimTimings{200ms, 5ms});
    ending.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(h.service->role(), InstanceRole::first);
    EXPECT_TRUE(h.exits.empty());
    EXPECT_TRUE(fs::is_socket(h.service->socket_path()));
    h.app->resources().release_all();
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.service->socket_path())));
}

TEST(SingleInstanceService, ALaunchThatMeetsAStuckExitFailsToStartAndListensNowhere) {
    // The holder never lets its lock go: the launch gives up rather than start beside it.
    TempDir tmp;
    RuntimeDirEnv env(tmp.path.c_str());
    const std::string lock = tmp.path + "/com_velmora_desktop_si.lock";
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<int> exits;
    ClaimTimings timings{50ms, 5ms, 50ms, 10ms};
    // Bounds the whole wait. The lock is held until the end of the test, so this limit is what
    // ends the launch.
    timings.give_up = 200ms;
    framework::AppBuilder builder(std::make_unique<velmora::testing::FakePlatform>());
    builder.service(std::make_unique<SingleInstanceService>(
        "com.velmora.desktop",
        [](framework::App&, std::vector<std::string>, std::string, std::string) { return true; },
        [&exits](int status) { exits.push_back(status); }, HandoffLimits{}, timings));
    std::string program = "/usr/bin/velmora";
    char* argv[] = {program.data()};
    auto built = builder.build(std::make_shared<framework::AppContext>(), 1, argv);
    // The failure comes back as the result of build, with a message, and the exit callback is not
    // called.
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().find("still ending"), std::string::npos) << built.error();
    EXPECT_TRUE(exits.empty());
    // No socket may appear: without the claim, the launch must not take the path from the instance
    // still ending.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path + "/com_velmora_desktop_si.sock")));
    ::close(held);
}

TEST(SingleInstanceService, UnexpectedErrorsStartWithoutListener) {
    TempDir tmp;
    // A path too long for a socket address.
    const std::string deep = tmp.path + "/" + std::string(100, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    // A runtime directory that is a file, so connecting fails with "not a directory".
    const std::string not_dir = tmp.path + "/file";
    ::close(::creat(not_dir.c_str(), 0600));
    for (const std::string& dir : {deep, not_dir}) {
        RuntimeDirEnv env(dir.c_str());
        ServiceHarness h;
        // The program still starts, but it neither hands over nor listens for later launches.
        EXPECT_EQ(h.service->role(), InstanceRole::without_handoff) << dir;
        EXPECT_TRUE(h.exits.empty());
    }
    // The failed attempts leave nothing behind: the file was not replaced, and the deep directory
    // holds neither a lock nor a socket.
    EXPECT_TRUE(fs::is_regular_file(not_dir));
    EXPECT_TRUE(fs::is_empty(deep));
}
