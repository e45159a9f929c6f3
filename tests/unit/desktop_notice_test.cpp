// The launcher's own desktop notification: the session bus's address as the environment
// gives it, and the exchange with a bus that answers the call, refuses it or never answers.
#include "launch/desktop_notice.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::launch;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Holds the variable at a value for one scope and restores the earlier state on destruction, so
// even a test that an ASSERT ends early hands the next one an unchanged environment.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> saved;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        // Copied before setenv runs, because the pointer from getenv may not survive the change. A
        // variable that was not set leaves `saved` empty, so the destructor unsets it instead of
        // leaving an empty value.
        if (const char* old = std::getenv(name.c_str())) saved = old;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved)
            ::setenv(name.c_str(), saved->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// Least significant byte first, to match the 'l' that opens each reply: 7 becomes 07 00 00 00.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A reply from the bus to our call number `serial`: a return, or an error with its name.
std::string reply_to(uint32_t serial, bool error) {
    std::string fields;
    // The explicit length keeps the trailing NUL, which ends the signature. Code, signature and
    // value fill 8 bytes, so a second field starts on the 8-byte boundary D-Bus requires.
    fields += std::string("\x05\x01u\0", 4);  // REPLY_SERIAL
    put_u32(fields, serial);
    if (error) {
        const std::string name = "org.freedesktop.DBus.Error.ServiceUnknown";
        fields += std::string("\x04\x01s\0", 4);  // ERROR_NAME, at offset 8 of the array
        // The D-Bus string length leaves out the terminating NUL, which is still sent.
        put_u32(fields, static_cast<uint32_t>(name.size()));
        fields += name;
        fields.push_back('\0');
    }
    // Byte order, message type (2 is a return, 3 an error), flags and protocol version.
    std::string message = {'l', static_cast<char>(error ? 3 : 2), 1, 1};
    put_u32(message, 0);  // no body
    put_u32(message, 7);
    // Counts the fields without the padding that follows. For the error that is 58 bytes, which
    // after the 16 before them make 74, padded to 80; the plain return is 24 and needs none.
    put_u32(message, static_cast<uint32_t>(fields.size()));
    message += fields;
    while (message.size() % 8) message.push_back('\0');
    return message;
}

// A session bus of the test's own with a notification server that answers in one way.
class FakeBus {
  public:
    enum class Server { answers, refuses, silent };

    // The socket is already listening when the thread starts, so a client may connect as soon as
    // the constructor returns, even before accept runs.
    explicit FakeBus(Server server) {
        char name[] = "/tmp/vnotice-XXXXXX";
        dir_ = ::mkdtemp(name);
        path_ = dir_ + "/bus";
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, path_.c_str(), sizeof sa.sun_path - 1);
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(listen_fd_, 4), 0);
        thread_ = std::thread([this, server] { serve(server); });
    }
    ~FakeBus() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        // Shutting down wakes a thread blocked in recv. The descriptors are closed only after the
        // join, so the thread never uses a number that has been closed or reused.
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(listen_fd_);
        fs::remove_all(dir_);
    }
    std::string address() const { return "unix:path=" + path_ + ",guid=0123456789abcdef"; }
    // What came after the authentication, once the connection has ended.
    std::string received() {
        // The join makes `messages_` readable without a lock. It blocks until the client hangs up,
        // so call it only after a client has connected.
        if (thread_.joinable()) thread_.join();
        return messages_;
    }

  private:
    void serve(Server server) {
        conn_ = ::accept(listen_fd_, nullptr, nullptr);
        if (conn_ < 0) return;
        std::string in;
        char chunk[4096];
        bool begun = false, answered = false;
        for (;;) {
            const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            // A stream may split or merge what the client wrote, so the input is gathered and
            // searched as a whole.
            in.append(chunk, static_cast<size_t>(n));
            if (!begun) {
                if (in.find("AUTH EXTERNAL ") != std::string::npos &&
                    in.find("\r\n") != std::string::npos && in.find("OK") == std::string::npos) {
                    const std::string ok = "OK 0123456789abcdef\r\n";
                    ::send(conn_, ok.data(), ok.size(), MSG_NOSIGNAL);
                    in += "OK";  // answered once
                }
                const size_t begin = in.find("BEGIN\r\n");
                if (begin == std::string::npos) continue;
                begun = true;
                // Drops the handshake through the 7 characters of "BEGIN\r\n"; message bytes that
                // came in the same chunk stay.
                in.erase(0, begin + 7);
            }
            messages_ = in;
            // Hello (1) and Notify (2) both in: the bus answers Hello, the server Notify.
            if (!answered && in.find("Notify") != std::string::npos) {
                answered = true;
                std::string out = reply_to(1, false);
                // Both replies leave in one send, so the client has to separate them itself. A
                // silent server still gets Hello answered, which leaves only Notify waiting.
                if (server != Server::silent) out += reply_to(2, server == Server::refuses);
                ::send(conn_, out.data(), out.size(), MSG_NOSIGNAL);
            }
        }
    }

    std::string dir_, path_;
    int listen_fd_ = -1;
    // Atomic because the serving thread sets it while the destructor may read it before joining.
    std::atomic<int> conn_{-1};
    std::thread thread_;
    std::string messages_;
};

DesktopNotice sample_notice() {
    return {"Velmora", "com.velmora.desktop", "com.velmora.desktop", "Velmora could not start",
            "Try again in a moment."};
}

}  // namespace

TEST(DesktopNotice, IsSentAfterHelloAndCountsAsShownOnlyWhenTheServerAnswers) {
    const struct {
        FakeBus::Server server;
        bool shown;
    } cases[] = {
        {FakeBus::Server::answers, true},
        {FakeBus::Server::refuses, false},  // no notification server on the bus
        {FakeBus::Server::silent, false},   // one that never answers: the wait is bounded
    };
    for (const auto& c : cases) {
        FakeBus bus(c.server);
        // The tcp entry comes first, so the test passes only if the sender skips it and goes on to
        // the unix one.
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "tcp:host=nowhere,port=1;" + bus.address());
        const auto notice = sample_notice();
        EXPECT_EQ(send_desktop_notice(notice, 300ms), c.shown) << static_cast<int>(c.server);
        const std::string sent = bus.received();
        // Serial 2, since Hello took 1; the fake's replies rely on the same numbering.
        ASSERT_GE(sent.size(), notify_message(notice, 2).size());
        // The call itself, last, after Hello.
        EXPECT_TRUE(sent.ends_with(notify_message(notice, 2)));
        EXPECT_NE(sent.find("Hello"), std::string::npos);
    }
}

TEST(DesktopNotice, WithoutABusNothingIsShown) {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test/bus");
    EXPECT_FALSE(send_desktop_notice(sample_notice(), 300ms));
}

TEST(DesktopNotice, SessionBusAddressesTakesUnixSocketsOnlyAndWholeEntriesOnly) {
    struct Case {
        const char* list;
        std::vector<std::pair<std::string, bool>> addresses;  // path, abstract
    };
    // Entries are split before escapes are decoded: %2c yields a comma inside the path, while a
    // bare comma starts the next key. A broken escape, an empty path, or both path and abstract
    // together discard the entry.
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", {{"/run/user/1000/bus", false}}},
        {"unix:abstract=/tmp/dbus-AbC,guid=0123abcd", {{"/tmp/dbus-AbC", true}}},
        {"unix:path=/tmp/a%20b%2cc,guid=x", {{"/tmp/a b,c", false}}},
        {"tcp:host=localhost,port=4;unix:path=/x", {{"/x", false}}},
        {"unix:path=/a;unix:abstract=b", {{"/a", false}, {"b", true}}},
        {"unix:path=/x%zz", {}},
        {"unix:path=/x%2", {}},
        {"unix:path=", {}},
        {"unix:path=/a,abstract=/b", {}},
        {"unix:runtime=yes", {}},
        {"unix:guid=1", {}},
        {"unix:path", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, bool>> got;
        for (const auto& a : parse_bus_addresses(c.list)) got.emplace_back(a.path, a.abstract);
        EXPECT_EQ(got, c.addresses) << c.list;
    }
}
