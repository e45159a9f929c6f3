// The serialised claim of the instance socket: many launches at once, stale files, a lock
// held by a launch that has not started listening yet.
#include "services/single_instance/instance_claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/single_instance/handoff_listener.h"
#include "services/single_instance/instance_socket.h"

using namespace velmora::services::single_instance;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/vclaim-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A socket file with nobody behind it, as a killed instance leaves.
void leave_stale_socket(const std::string& path) {
    sockaddr_un address;
    ASSERT_TRUE(make_unix_address(path, address));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// The lock as another launch holds it.
struct HeldLock {
    int fd;
    explicit HeldLock(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { ::close(fd); }
};

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const std::string kMessage("/\0\0/usr/bin/velmora", 19);
// For instances that never read or answer: a short wait for the acknowledgement.
const ClaimTimings kNobodyAnswers{10s, 5ms, 50ms};

// An instance of an older version: reads each connection to its end, never answers.
struct OlderInstance {
    int fd;
    std::atomic<bool> stop{false};
    std::vector<std::string> messages;
    std::thread thread;
    explicit OlderInstance(const std::string& path) : fd(listen_at(path).value().fd) {
        thread = std::thread([this] {
            while (!stop) {
                int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) {
                    std::this_thread::sleep_for(2ms);  // non-blocking listener: poll for stop
                    continue;
                }
                int flags = ::fcntl(conn, F_GETFL);
                ::fcntl(conn, F_SETFL, flags & ~O_NONBLOCK);
                std::string bytes;
                char chunk[256];
                ssize_t n;
                while ((n = ::read(conn, chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
                ::close(conn);
                messages.push_back(bytes);
            }
        });
    }
    // Stops it and returns what it read.
    std::vector<std::string> finish() {
        stop = true;
        if (thread.joinable()) thread.join();
        return messages;
    }
    ~OlderInstance() {
        finish();
        ::close(fd);
    }
};

bool lock_is_free(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

TEST(InstanceClaim, LockFileSitsBesideTheSocket) {
    const std::pair<std::string, std::string> cases[] = {
        {"/run/user/1000/com_velmora_desktop_si.sock",
         "/run/user/1000/com_velmora_desktop_si.lock"},
        {"/tmp/x/app_si", "/tmp/x/app_si.lock"},
        {"/tmp/x.sock/app", "/tmp/x.sock/app.lock"},
    };
    for (const auto& [socket, lock] : cases) EXPECT_EQ(lock_path_for(socket), lock) << socket;
}

// Launches that start together, each in its own thread with its own descriptors, as
// separate processes would: exactly one claims and every other one hands over to it,
// whether or not a dead instance left its socket file.
TEST(InstanceClaim, SimultaneousLaunchesMakeExactlyOneFirstInstance) {
    constexpr int kLaunches = 8;
    constexpr int kRounds = 40;
    for (const bool stale : {false, true}) {
        for (int round = 0; round < kRounds; ++round) {
            TempDir tmp;
            const std::string path = tmp.path + "/app_si.sock";
            if (stale) leave_stale_socket(path);
            std::vector<std::optional<CheckResult>> results(kLaunches);
            std::barrier start(kLaunches);
            std::vector<std::thread> launches;
            for (int i = 0; i < kLaunches; ++i) {
                launches.emplace_back([&, i] {
                    start.arrive_and_wait();
                    // The winner's socket is never accepted on here: the others hand over
                    // to its backlog without an acknowledgement.
                    results[i] = check_instance(path, kMessage, kNobodyAnswers);
                });
            }
            for (auto& t : launches) t.join();
            int first = 0, handed = 0;
            for (const auto& r : results) {
                if (r->outcome == CheckOutcome::first) ++first;
                if (r->outcome == CheckOutcome::handed_over) ++handed;
            }
            ASSERT_EQ(first, 1) << "round " << round << (stale ? " with a stale socket" : "");
            ASSERT_EQ(handed, kLaunches - 1) << "round " << round;
            // And the socket at the path is the winner's.
            for (const auto& r : results) {
                if (r->outcome != CheckOutcome::first) continue;
                ASSERT_TRUE(r->claim.has_value());
                EXPECT_EQ(r->claim->parts().socket_inode, inode_of(path));
            }
        }
    }
}

TEST(InstanceClaim, ReleasingTheClaimRemovesTheSocketThenFreesTheLock) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    {
        CheckResult result = check_instance(path, kMessage);
        ASSERT_EQ(result.outcome, CheckOutcome::first);
        const auto& parts = result.claim->parts();
        // Programs the instance starts must not keep the lock after it is gone.
        EXPECT_TRUE(::fcntl(parts.lock_fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(lock_is_free(lock_path_for(path)));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(lock_is_free(lock_path_for(path)));
    // The next launch claims again.
    EXPECT_EQ(check_instance(path, kMessage).outcome, CheckOutcome::first);
}

TEST(InstanceClaim, WaitsForTheLockHolderToListenAndHandsOverToIt) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    leave_stale_socket(path);
    std::optional<ListeningSocket> late;
    {
        // Another launch has the lock but has not replaced the stale file yet.
        HeldLock other(lock_path_for(path));
        std::optional<CheckResult> result;
        std::thread launch([&] { result = check_instance(path, kMessage, {20s, 5ms, 100ms}); });
        std::this_thread::sleep_for(100ms);  // let it find the lock taken at least once
        ASSERT_EQ(::unlink(path.c_str()), 0);
        auto bound = listen_at(path);
        ASSERT_TRUE(bound);
        late = bound.value();
        launch.join();
        EXPECT_EQ(result->outcome, CheckOutcome::handed_over);
        EXPECT_FALSE(result->claim.has_value());
    }
    // The message is waiting on the listener's socket, whole.
    int conn = ::accept(late->fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    std::string got(64, '\0');
    ssize_t n = ::recv(conn, got.data(), got.size(), MSG_WAITALL);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got, kMessage);
    ::close(conn);
    ::close(late->fd);
}

TEST(InstanceClaim, ALockHeldWithNobodyListeningIsWaitedForPastThePatienceAndTouchesNothing) {
    // An instance whose exit is slow: it stopped listening long ago and still holds its
    // lock. The launch neither runs beside it nor disturbs its files; it says once that it
    // waits, and claims when the lock is free.
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    leave_stale_socket(path);
    const ino_t stale = inode_of(path);
    auto ending = std::make_unique<HeldLock>(lock_path_for(path));
    std::atomic<int> told{0};
    std::atomic<bool> done{false};
    std::optional<CheckResult> result;
    std::thread launch([&] {
        result = check_instance(path, kMessage, {100ms, 5ms, 50ms, 20ms}, [&] { ++told; });
        done = true;
    });
    while (told == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);  // well past the patience
    EXPECT_FALSE(done);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(inode_of(path), stale);  // the holder's business, not ours
    ending.reset();
    launch.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, CheckOutcome::first);
    EXPECT_TRUE(result->claim.has_value());
    EXPECT_TRUE(someone_accepts(path));  // its own socket now
    EXPECT_EQ(told, 1);
}

TEST(InstanceClaim, AnExitStuckPastTheBoundIsLeftAsItIsAndTheLaunchGivesUp) {
    // The instance stopped listening and never lets its lock go (its exit hangs). The
    // launch says once that it waits, then gives up without running and without touching
    // the holder's files.
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    leave_stale_socket(path);
    const ino_t stale = inode_of(path);
    HeldLock stuck(lock_path_for(path));
    int told = 0;
    ClaimTimings timings{50ms, 5ms, 50ms, 10ms};
    timings.give_up = 300ms;
    CheckResult result = check_instance(path, kMessage, timings, [&] { ++told; });
    EXPECT_EQ(result.outcome, CheckOutcome::still_ending);
    EXPECT_FALSE(result.claim.has_value());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(inode_of(path), stale);
    EXPECT_FALSE(lock_is_free(lock_path_for(path)));
    EXPECT_FALSE(someone_accepts(path));
}

TEST(InstanceClaim, ALockFileThatCannotBeOpenedEndsWithoutHandoff) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    // A link planted at the lock's name is never followed.
    ASSERT_EQ(::symlink((tmp.path + "/elsewhere").c_str(), lock_path_for(path).c_str()), 0);
    CheckResult result = check_instance(path, kMessage, {300ms, 5ms});
    EXPECT_EQ(result.outcome, CheckOutcome::without_handoff);
    EXPECT_FALSE(fs::exists(tmp.path + "/elsewhere"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(InstanceClaim,
     AnOlderInstanceThatNeverAcknowledgesGetsTheMessageOnceAndNoSecondInstanceStarts) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    HeldLock alive(lock_path_for(path));
    std::vector<std::string> seen;
    {
        OlderInstance older(path);
        CheckResult result = check_instance(path, kMessage, {10s, 5ms, 5s});
        EXPECT_EQ(result.outcome, CheckOutcome::handed_over);
        EXPECT_FALSE(result.claim.has_value());
        seen = older.finish();
    }
    // The message once; the check that found it still accepting sent no byte (a bare
    // "come forward", which the message asked for already).
    std::vector<std::string> with_bytes;
    for (const auto& m : seen)
        if (!m.empty()) with_bytes.push_back(m);
    EXPECT_EQ(with_bytes, std::vector<std::string>{kMessage});
    EXPECT_LE(seen.size(), 2u);
}

TEST(InstanceClaim, AnInstanceThatIsEndingRefusesTheHandoffAndTheLaunchClaimsOnceItIsGone) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    auto ending = std::make_unique<HeldLock>(lock_path_for(path));
    std::atomic<int> refused{0};
    auto listener = HandoffListener::start(path, [&](std::string) {
        ++refused;
        return false;  // the loop has ended: it will not act
    });
    ASSERT_TRUE(listener);
    std::optional<CheckResult> result;
    std::thread launch([&] { result = check_instance(path, kMessage, {20s, 5ms, 5s}); });
    while (refused == 0) std::this_thread::sleep_for(1ms);
    // It stopped accepting with its refusal; later connects are turned away at once.
    EXPECT_FALSE(someone_accepts(path));
    std::this_thread::sleep_for(50ms);  // the launch keeps waiting for the lock meanwhile
    EXPECT_FALSE(result.has_value());
    // The instance ends: its file goes, then its lock.
    listener.value().reset();
    ::unlink(path.c_str());
    ending.reset();
    launch.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, CheckOutcome::first);
    EXPECT_EQ(refused, 1);
}

TEST(InstanceClaim, AnAcknowledgingInstanceTakesTheHandoffAtOnce) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    HeldLock alive(lock_path_for(path));
    std::vector<std::string> got;
    std::mutex mutex;
    auto listener = HandoffListener::start(path, [&](std::string bytes) {
        std::lock_guard lock(mutex);
        got.push_back(std::move(bytes));
        return true;
    });
    ASSERT_TRUE(listener);
    // A wait for the acknowledgement far beyond the test: only the answer ends it.
    CheckResult result = check_instance(path, kMessage, {1h, 5ms, 1h});
    EXPECT_EQ(result.outcome, CheckOutcome::handed_over);
    listener.value().reset();
    EXPECT_EQ(got, std::vector<std::string>{kMessage});
}
