/*
 * Converts a StateMap to JSON text and back, and stores text on disk. Reading runs from
 * read_state_file through parse_state_file and read_state to read_field, and a failure at any
 * depth comes back as nullopt, so a caller gets the whole map or nothing. Writing is split:
 * render_state_file only builds text, and write_file_replacing stores whatever text it is given.
 */
#include "services/window_state/state_file.h"

#include "platform/files.h"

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

// The position in this list is the field number that read_field switches on and the element number
// in the array form. A change of order here must be made there too, and it changes the meaning of
// stored arrays.
constexpr const char* kKeys[] = {"width",  "height",    "x",       "y",         "prev_x",
                                 "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr size_t kFieldCount = std::size(kKeys);

// Integers only: a float such as 1.0 is the wrong type, as is a boolean.
template <class T>
bool read_integer(const nlohmann::json& value, T& out) {
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // int64_t maximum would turn negative if read as signed.
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        // Both limits must fit int64_t, as they do for the uint32_t and int32_t fields. For
        // uint32_t the lower limit is 0, so -1 is rejected; for int32_t it is -2147483648.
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
    // Reached only for an index past the last key, so a key added without a case makes every state
    // fail to read.
    return false;
}

std::optional<WindowState> read_state(const nlohmann::json& value) {
    WindowState state;
    if (value.is_object()) {
        for (size_t i = 0; i < kFieldCount; ++i) {
            auto it = value.find(kKeys[i]);
            // Only the listed keys are looked up, so additional keys in an object are ignored. The
            // array form below has no names to go by and needs the exact length.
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

}  // namespace

Result<std::string> render_state_file(const StateMap& states) {
    // ordered_json keeps the order of insertion, where plain json would sort the keys by name.
    // With labels coming sorted from the map, equal states give equal text.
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
        // dump throws when a string is not valid UTF-8, which here can only be a label, since the
        // other values are numbers and booleans.
        return Error{e.what()};
    }
}

std::optional<StateMap> parse_state_file(const std::string& text) {
    nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::nullopt;  // also the discarded value of a parse error
    StateMap states;
    for (const auto& [label, value] : root.items()) {
        auto state = read_state(value);
        // One bad entry drops the states already collected, so no partly read map gets out.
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
    // An empty file does not count as a read error here: it leaves the text empty, which is not
    // valid JSON, and the parser rejects it.
    if (in.bad()) return std::nullopt;
    return parse_state_file(text.str());
}

Status write_file_replacing(const std::string& directory, const std::string& path,
                            const std::string& contents) {
    // Only `directory` is created, so `path` is expected to lie directly in it or in a folder that
    // exists.
    Status made = platform::files::make_directories(directory);
    if (!made) return made;
    // The result is tested the other way round from a Status: a value here means failure and
    // carries the error.
    if (auto failed = platform::files::replace_file(path, contents)) return Error{failed->text()};
    return ok_status();
}

}  // namespace velmora::services::window_state
