#include "services/window_state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velmora::services::window_state {

namespace {

constexpr const char* kKeys[] = {"width",  "height",    "x",       "y",         "prev_x",
                                 "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr size_t kFieldCount = std::size(kKeys);

// Integers only: a float such as 1.0 is the wrong type, as is a boolean.
template <class T>
bool read_integer(const nlohmann::json& value, T& out) {
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
            return false;
        }
        out = static_cast<T>(v);
        return true;
    }
    return false;
}

bool read_bool(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

// Field i of a state, in the fixed order of kKeys.
bool read_field(size_t i, const nlohmann::json& value, WindowState& s) {
    switch (i) {
        case 0: return read_integer(value, s.width);
        case 1: return read_integer(value, s.height);
        case 2: return read_integer(value, s.x);
        case 3: return read_integer(value, s.y);
        case 4: return read_integer(value, s.prev_x);
        case 5: return read_integer(value, s.prev_y);
        case 6: return read_bool(value, s.maximized);
        case 7: return read_bool(value, s.visible);
        case 8: return read_bool(value, s.decorated);
        case 9: return read_bool(value, s.fullscreen);
    }
    return false;
}

std::optional<WindowState> read_state(const nlohmann::json& value) {
    WindowState state;
    if (value.is_object()) {
        for (size_t i = 0; i < kFieldCount; ++i) {
            auto it = value.find(kKeys[i]);
            if (it == value.end() || !read_field(i, *it, state)) return std::nullopt;
        }
        return state;
    }
    if (value.is_array()) {
        if (value.size() != kFieldCount) return std::nullopt;
        for (size_t i = 0; i < kFieldCount; ++i) {
            if (!read_field(i, value[i], state)) return std::nullopt;
        }
        return state;
    }
    return std::nullopt;
}

std::string system_error(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

Result<std::string> render_state_file(const StateMap& states) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [label, s] : states) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["width"] = s.width;
        entry["height"] = s.height;
        entry["x"] = s.x;
        entry["y"] = s.y;
        entry["prev_x"] = s.prev_x;
        entry["prev_y"] = s.prev_y;
        entry["maximized"] = s.maximized;
        entry["visible"] = s.visible;
        entry["decorated"] = s.decorated;
        entry["fullscreen"] = s.fullscreen;
        root[label] = std::move(entry);
    }
    try {
        // dump(2) already gives the wanted layout: "{}" for an empty object, ": " after
        // keys, closing braces on their own lines and no final line feed.
        return root.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return Error{e.what()};
    }
}

std::optional<StateMap> parse_state_file(const std::string& text) {
    nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::nullopt;  // also the discarded value of a parse error
    StateMap states;
    for (const auto& [label, value] : root.items()) {
        auto state = read_state(value);
        if (!state) return std::nullopt;
        states[label] = *state;
    }
    return states;
}

std::optional<StateMap> read_state_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return parse_state_file(text.str());
}

Status write_file_replacing(const std::string& directory, const std::string& path,
                            const std::string& contents) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return Error{"failed to create " + directory + ": " + ec.message()};

    // One fixed temporary name: a leftover from a crashed run is simply overwritten, and
    // the single running instance never races itself (writes are serialised by the caller).
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Error{system_error(("failed to open " + temp).c_str(), errno)};

    const char* data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return Error{system_error(("failed to write " + temp).c_str(), err)};
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return Error{system_error(("failed to flush " + temp).c_str(), err)};
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return Error{system_error(("failed to close " + temp).c_str(), err)};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return Error{system_error(("failed to replace " + path).c_str(), err)};
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return ok_status();
}

}  // namespace velmora::services::window_state
