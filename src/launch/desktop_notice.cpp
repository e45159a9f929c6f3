/*
 * Sends one notification over a hand-written D-Bus client and waits for its reply.
 * send_desktop_notice tries the session bus addresses in turn; for each, notify_at connects,
 * authenticates, writes Hello and Notify, and reads until take_message finds the reply to Notify.
 * Writer builds the outgoing bytes, and the string `in` carries received bytes from authenticate
 * over to the message loop. The socket is non-blocking, and a single deadline, passed down to the
 * helpers that read and write, bounds the waiting for all addresses together.
 */
#include "launch/desktop_notice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace velmora::launch {

namespace {

using Clock = std::chrono::steady_clock;

// Message types and header fields of the D-Bus wire format.
constexpr uint8_t kMethodCall = 1;
constexpr uint8_t kMethodReturn = 2;
constexpr uint8_t kError = 3;
constexpr uint8_t kFieldPath = 1;
constexpr uint8_t kFieldInterface = 2;
constexpr uint8_t kFieldMember = 3;
constexpr uint8_t kFieldReplySerial = 5;
constexpr uint8_t kFieldDestination = 6;
constexpr uint8_t kFieldSignature = 8;

// What the bus may send before our answer (its Hello reply, NameAcquired) is small; more
// than this is not a bus we want to talk to.
constexpr size_t kMaxRead = 64 * 1024;

// Writes values little-endian with the alignment the wire format asks for, counted from the
// start of what is being written (a header, or a body, which starts at a multiple of 8).
class Writer {
  public:
    // Alignment is counted from the start of out_, so header and body are built in separate
    // Writers. That holds for the body because method_call pads the header to a multiple of 8
    // before appending it.
    void pad(size_t alignment) {
        while (out_.size() % alignment) out_.push_back('\0');
    }
    void byte(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        pad(4);
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    // A string or an object path.
    void string(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        out_.append(s);
        out_.push_back('\0');
    }
    // Unlike a string, a signature has a one-byte length and no alignment.
    void signature(std::string_view s) {
        byte(static_cast<uint8_t>(s.size()));
        out_.append(s);
        out_.push_back('\0');
    }
    // An array's length goes before its elements and counts only them: reserve it, then set it.
    size_t begin_array(size_t element_alignment) {
        u32(0);
        const size_t at = out_.size() - 4;
        pad(element_alignment);
        return at;
    }
    // Needs the offset begin_array returned and the same alignment. The padding between the length
    // and the first element is not counted: with the length at 40 and alignment 8, elements start
    // at 48, so an array that ends at 48 gets length 0.
    void end_array(size_t at, size_t element_alignment) {
        size_t first = at + 4;
        while (first % element_alignment) ++first;
        const auto length = static_cast<uint32_t>(out_.size() - first);
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
    std::string& text() { return out_; }

  private:
    std::string out_;
};

// An empty signature means the call has no body, and its header then leaves out the signature
// field.
struct Call {
    std::string_view destination, path, interface, member, signature;
};

// The body comes in complete because its size stands in the header before the fields. Each field
// is a struct aligned to 8: a code byte, then a variant, which is the value's type signature
// followed by the value.
std::string method_call(const Call& call, uint32_t serial, const std::string& body) {
    Writer w;
    w.byte('l');
    w.byte(kMethodCall);
    w.byte(0);  // flags: a reply is expected
    w.byte(1);  // protocol version
    w.u32(static_cast<uint32_t>(body.size()));
    w.u32(serial);
    const size_t fields = w.begin_array(8);
    auto field = [&w](uint8_t code, std::string_view type, std::string_view value) {
        w.pad(8);
        w.byte(code);
        w.signature(type);
        if (type == "g")
            w.signature(value);
        else
            w.string(value);
    };
    field(kFieldPath, "o", call.path);
    field(kFieldDestination, "s", call.destination);
    field(kFieldInterface, "s", call.interface);
    field(kFieldMember, "s", call.member);
    if (!call.signature.empty()) field(kFieldSignature, "g", call.signature);
    w.end_array(fields, 8);
    // This padding belongs to the message but not to the length of the field array, so it comes
    // after end_array. take_message rounds up in the same way to find where a body begins.
    w.pad(8);
    return w.text() + body;
}

std::string hello_message(uint32_t serial) {
    return method_call(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", ""},
        serial, "");
}

// Returns -1 for a character that is no hex digit, which unescape takes as a broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the %XX escapes of an address value; nullopt when one is broken.
std::optional<std::string> unescape(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out.push_back(v[i]);
            continue;
        }
        // Two characters must follow the percent sign. "%2f" passes and gives 2 * 16 + 15 = 47, a
        // slash; "%2" at the end of the value is refused.
        if (i + 2 >= v.size()) return std::nullopt;
        const int hi = hex_value(v[i + 1]), lo = hex_value(v[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Leaves ms untouched when it returns false. Less than a whole millisecond counts as expired, so
// poll is not given a zero, which would make it spin, or a negative time, which would make it wait
// without end.
bool time_left(Clock::time_point deadline, int& ms) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    ms = static_cast<int>(left);
    return true;
}

// A signal or a time-out leads back to time_left, so the wait is shortened by what has already
// passed. An error or hang-up on the socket also makes poll return a positive count; the send or
// recv that follows then reports it.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int ms = 0;
        if (!time_left(deadline, ms)) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE could kill the
        // process. A send may take just part of the data, and the loop goes on with the rest.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Reads what is there into `in`; false on the end of the stream, an error or the deadline.
bool read_more(int fd, std::string& in, Clock::time_point deadline) {
    // Checked before reading, so `in` can pass the limit by less than one chunk.
    if (in.size() >= kMaxRead) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            in.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN, deadline)) continue;
        return false;
    }
}

// Returns a descriptor the caller must close, or -1.
int connect_to(const BusAddress& address) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path needs its terminating zero, an abstract name its leading one.
    const size_t room = sizeof sa.sun_path - 1;
    if (address.path.empty() || address.path.size() > room) return -1;
    // An escape of %00 in the address becomes a zero byte, which would cut a file system path
    // short. An abstract name may hold one, as its extent comes from the length given to connect.
    if (!address.abstract && address.path.find('\0') != std::string::npos) return -1;
    const size_t start = address.abstract ? 1 : 0;
    std::memcpy(sa.sun_path + start, address.path.data(), address.path.size());
    // The length must be exact for an abstract name, since trailing zeros would become part of it.
    // For a path it includes the terminating zero: "/run/user/1000/bus" counts 18 + 1 bytes after
    // the offset of sun_path.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start +
                                               address.path.size() + (address.abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The caller makes sure that four bytes exist at `at`. The sender picks the byte order, so a reply
// may be big-endian although our own messages are little-endian.
uint32_t read_u32(const std::string& in, size_t at, bool little) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<uint8_t>(in[at + i]);
        v |= little ? uint32_t{b} << (8 * i) : uint32_t{b} << (8 * (3 - i));
    }
    return v;
}

// Rounds up to the next multiple: 13 with alignment 8 gives 16, and 16 stays 16.
size_t aligned(size_t at, size_t alignment) { return (at + alignment - 1) / alignment * alignment; }

// pending has two meanings, told apart by `whole`: more bytes are needed, or a complete message
// that does not answer ours was removed.
enum class Reply { pending, answered, refused, broken };

// Looks at the first whole message in `in` and removes it: whether it answers `serial`.
Reply take_message(std::string& in, uint32_t serial, bool& whole) {
    whole = false;
    if (in.size() < 16) return Reply::pending;
    const bool little = in[0] == 'l';
    if (!little && in[0] != 'B') return Reply::broken;
    const uint8_t type = static_cast<uint8_t>(in[1]);
    const uint32_t body = read_u32(in, 4, little);
    const uint32_t fields = read_u32(in, 12, little);
    // The lengths come from the peer, so they are bounded before offsets are computed from them.
    if (fields > kMaxRead || body > kMaxRead) return Reply::broken;
    const size_t fields_end = 16 + size_t{fields};
    // The fields end unpadded and the body starts at the next multiple of 8: 61 bytes of fields
    // end at 77, so the body starts at 80.
    const size_t total = aligned(fields_end, 8) + body;
    if (in.size() < total) return Reply::pending;
    whole = true;
    std::optional<uint32_t> reply_serial;
    size_t at = 16;
    // Walks the fields to find the reply serial. Values of other fields are skipped, but their
    // type must be known to tell how long they are. Each step is checked against fields_end, which
    // lies within the bytes received.
    while (at < fields_end) {
        at = aligned(at, 8);
        if (at + 2 > fields_end) return Reply::broken;
        const auto code = static_cast<uint8_t>(in[at]);
        const auto sig_length = static_cast<uint8_t>(in[at + 1]);
        if (sig_length != 1 || at + 4 > fields_end) return Reply::broken;
        const char type_code = in[at + 2];
        at += 4;  // code, length, the type and its terminating zero
        if (type_code == 'u') {
            at = aligned(at, 4);
            if (at + 4 > fields_end) return Reply::broken;
            if (code == kFieldReplySerial) reply_serial = read_u32(in, at, little);
            at += 4;
        } else if (type_code == 's' || type_code == 'o') {
            at = aligned(at, 4);
            if (at + 4 > fields_end) return Reply::broken;
            at += 4 + size_t{read_u32(in, at, little)} + 1;
        } else if (type_code == 'g') {
            if (at + 1 > fields_end) return Reply::broken;
            at += 1 + size_t{static_cast<uint8_t>(in[at])} + 1;
        } else {
            return Reply::broken;
        }
        if (at > fields_end) return Reply::broken;
    }
    in.erase(0, total);
    // An empty reply_serial equals no number, so signals end up here, as does the reply to Hello,
    // which carries a different serial.
    if (reply_serial != serial) return Reply::pending;
    if (type == kMethodReturn) return Reply::answered;
    if (type == kError) return Reply::refused;
    return Reply::pending;
}

// The SASL exchange before the messages: EXTERNAL, as the user this process runs as.
bool authenticate(int fd, std::string& in, Clock::time_point deadline) {
    // The user id is sent as the hex codes of its decimal digits: 1000 becomes "31303030".
    std::string uid = std::to_string(::getuid());
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : uid) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0xf]);
    }
    // The protocol starts with a single zero byte. The explicit length keeps it, as a plain
    // literal would be read as an empty string.
    if (!write_all(fd, std::string_view("\0", 1), deadline)) return false;
    if (!write_all(fd, "AUTH EXTERNAL " + hex + "\r\n", deadline)) return false;
    size_t end;
    while ((end = in.find("\r\n")) == std::string::npos) {
        if (in.size() > 512 || !read_more(fd, in, deadline)) return false;
    }
    const bool ok = in.compare(0, 3, "OK ") == 0;
    // Drops the answer line so that `in` starts where the first message will.
    in.erase(0, end + 2);
    return ok && write_all(fd, "BEGIN\r\n", deadline);
}

bool notify_at(const BusAddress& address, const DesktopNotice& notice, Clock::time_point deadline) {
    const int fd = connect_to(address);
    if (fd < 0) return false;
    std::string in;
    constexpr uint32_t kHelloSerial = 1, kNotifySerial = 2;
    // Hello must be the first message on a connection. Notify follows in the same write without
    // waiting for the reply to Hello, which saves a round trip.
    bool answered =
        authenticate(fd, in, deadline) &&
        write_all(fd, hello_message(kHelloSerial) + notify_message(notice, kNotifySerial),
                  deadline);
    if (answered) {
        answered = false;
        for (bool going = true; going;) {
            bool whole = false;
            switch (take_message(in, kNotifySerial, whole)) {
                case Reply::answered:
                    answered = true;
                    going = false;
                    break;
                case Reply::refused:
                case Reply::broken:
                    going = false;
                    break;
                case Reply::pending:
                    // After a whole message was removed, the next may already be in `in`, so it is
                    // parsed before more is read. Reading first could wait until the deadline for
                    // bytes that have already arrived.
                    if (!whole && !read_more(fd, in, deadline)) going = false;
                    break;
            }
        }
    }
    ::close(fd);
    return answered;
}

}  // namespace

// For example, "unix:path=/tmp/a,guid=12;tcp:host=x" gives the one address /tmp/a: the guid key is
// skipped and the tcp entry is dropped.
std::vector<BusAddress> parse_bus_addresses(std::string_view list) {
    std::vector<BusAddress> found;
    while (!list.empty()) {
        const size_t end = list.find(';');
        std::string_view entry = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos || entry.substr(0, colon) != "unix") continue;
        std::string_view keys = entry.substr(colon + 1);
        std::optional<BusAddress> address;
        bool broken = false;
        while (!keys.empty()) {
            const size_t comma = keys.find(',');
            std::string_view pair = keys.substr(0, comma);
            keys = comma == std::string_view::npos ? std::string_view{} : keys.substr(comma + 1);
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos) {
                broken = true;
                break;
            }
            const std::string_view key = pair.substr(0, equals);
            if (key != "path" && key != "abstract") continue;
            auto value = unescape(pair.substr(equals + 1));
            // An entry may name one socket; a second path or abstract key makes it broken, as an
            // empty value or a bad escape does.
            if (!value || value->empty() || address) {
                broken = true;
                break;
            }
            address = BusAddress{std::move(*value), key == "abstract"};
        }
        if (!broken && address) found.push_back(std::move(*address));
    }
    return found;
}

std::vector<BusAddress> session_bus_addresses() {
    // A variable that is set decides alone: if none of its entries is usable the result is empty,
    // and the runtime directory is not tried.
    if (const char* list = std::getenv("DBUS_SESSION_BUS_ADDRESS"); list && *list)
        return parse_bus_addresses(list);
    // Where systemd's user bus listens when nobody said otherwise.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    const std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    // Without a socket at that path the list is empty, and no connection is attempted.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return {BusAddress{path, false}};
}

// The values must be written in the order and with the types of the signature "susssasa{sv}i"
// given below, because the receiver reads the body by it.
std::string notify_message(const DesktopNotice& notice, uint32_t serial) {
    Writer body;
    body.string(notice.app_name);
    body.u32(0);  // replaces no earlier notification
    body.string(notice.icon);
    body.string(notice.summary);
    body.string(notice.body);
    body.end_array(body.begin_array(4), 4);  // no actions
    const size_t hints = body.begin_array(8);
    if (!notice.desktop_entry.empty()) {
        // Each hint is a dictionary entry aligned to 8: the key, then a variant made of the
        // signature "s" and the string.
        body.pad(8);
        body.string("desktop-entry");
        body.signature("s");
        body.string(notice.desktop_entry);
    }
    body.end_array(hints, 8);
    body.i32(-1);  // the server's own time-out
    return method_call({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications", "Notify", "susssasa{sv}i"},
                       serial, body.text());
}

// The limit covers all addresses together, so a slow first one leaves less time for the next. An
// error reply from the server also moves on to the next address.
bool send_desktop_notice(const DesktopNotice& notice, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (const auto& address : session_bus_addresses()) {
        if (Clock::now() >= deadline) break;
        if (notify_at(address, notice, deadline)) return true;
    }
    return false;
}

}  // namespace velmora::launch
