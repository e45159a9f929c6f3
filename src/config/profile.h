#pragma once
// A profile: one signed-in account with everything of its own. `velmora` alone runs the
// default profile, whose names are the application's own and never move; `velmora
// --profile NAME` runs the profile NAME beside it. Every name a profile's files, socket,
// desktop entries and windows carry is derived here, from the name alone. Header and
// source need nothing of the application, so the launcher executable links them too.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::config {

inline constexpr std::size_t kMaxProfileNameLength = 32;
inline constexpr std::string_view kProfileOption = "--profile";

// 1 to 32 characters, each an ASCII letter or digit, "-" or "_". Names are compared as
// written: "Work" and "work" are two profiles.
bool valid_profile_name(std::string_view name);

class Profile {
public:
    // The default profile.
    Profile() = default;
    // nullopt when `name` is not a valid profile name.
    static std::optional<Profile> named(std::string_view name);

    bool is_default() const { return name_.empty(); }
    // "" for the default profile.
    const std::string& name() const { return name_; }

    // "com.velmora.desktop", or "com.velmora.desktop.profile_NAME". Names the data and
    // cache directories, the desktop-file id (autostart and applications entries), the
    // Wayland app id and the X11 window class. Valid as a D-Bus well-known name and a
    // GApplication id for every allowed name: the element starts with a letter and holds
    // only [A-Za-z0-9_-]; "-" is kept, so two names never give one identifier.
    std::string identifier() const;
    // identifier() + ".desktop".
    std::string desktop_file_name() const;
    // `base` as this profile's: itself, or base + "_profile_" + the name as written (the tray
    // item's id and the socket's file name are made this way).
    std::string own_name(std::string_view base) const;
    // The instance socket's file name: "com_velmora_desktop_si.sock", or
    // "com_velmora_desktop_profile_NAME_si.sock" with the name as written.
    std::string socket_file_name() const;
    // What a launch of this profile adds to the command line: nothing, or
    // {"--profile", NAME}.
    std::vector<std::string> launch_args() const;
    // The start at login's arguments: {"--hidden"} plus launch_args().
    std::vector<std::string> autostart_args() const;

    friend bool operator==(const Profile&, const Profile&) = default;

private:
    std::string name_;
};

// What the command line asks for. Only the profile option is read; every other argument
// is left alone (the program ignores what it does not know).
struct ProfileChoice {
    std::optional<Profile> profile;  // set when the command line is usable
    std::string bad_name;            // the refused name, when one was given
    bool missing_name = false;       // "--profile" was the last argument
    bool repeated = false;           // two different profiles were asked for
};

// Reads "--profile NAME" and "--profile=NAME" from `args` (args[0], the program, is
// skipped). No option: the default profile. The same profile given twice is accepted.
ProfileChoice choose_profile(const std::vector<std::string>& args);

}  // namespace velmora::config
