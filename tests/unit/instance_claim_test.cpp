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
                    results[i] = check_instance(path, kMessage);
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
        std::thread launch([&] { result = check_instance(path, kMessage, {20s, 5ms}); });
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

TEST(InstanceClaim, LockHeldWithNobodyListeningEndsWithoutHandoffAndTouchesNothing) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    leave_stale_socket(path);
    const ino_t stale = inode_of(path);
    HeldLock other(lock_path_for(path));
    CheckResult result = check_instance(path, kMessage, {300ms, 5ms});
    EXPECT_EQ(result.outcome, CheckOutcome::without_handoff);
    EXPECT_FALSE(result.claim.has_value());
    EXPECT_EQ(inode_of(path), stale);  // the holder's business, not ours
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
