/*
 * Derives a profile's names from its one stored string and reads the profile from the command
 * line. An empty string means the default profile, and named refuses to make one, so a named
 * profile always holds a checked name. What launch_args writes, choose_profile reads back in the
 * started process.
 */
#include "config/profile.h"

#include "config/identity.h"

namespace velmora::config {

namespace {

constexpr std::string_view kProfileElement = ".profile_";
constexpr std::string_view kSocketSuffix = "_si.sock";

bool allowed_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// The identifier's dots as the socket file has always written them.
std::string socket_base() {
    std::string base(kIdentifier);
    // Done before the profile's name is added, so only the identifier's own dots change.
    for (char& c : base)
        if (c == '.') c = '_';
    return base;
}

}  // namespace

bool valid_profile_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxProfileNameLength) return false;
    for (char c : name)
        if (!allowed_character(c)) return false;
    return true;
}

std::optional<Profile> Profile::named(std::string_view name) {
    if (!valid_profile_name(name)) return std::nullopt;
    Profile profile;
    profile.name_ = std::string(name);
    return profile;
}

std::string Profile::identifier() const {
    std::string id(kIdentifier);
    if (!is_default()) id += std::string(kProfileElement) + name_;
    return id;
}

std::string Profile::desktop_file_name() const { return identifier() + ".desktop"; }

std::string Profile::own_name(std::string_view base) const {
    std::string own(base);
    if (!is_default()) own += "_profile_" + name_;
    return own;
}

std::string Profile::socket_file_name() const {
    // The suffix goes on last: "work" gives "com_velmora_desktop" + "_profile_work" + "_si.sock".
    return own_name(socket_base()) + std::string(kSocketSuffix);
}

std::vector<std::string> Profile::launch_args() const {
    if (is_default()) return {};
    return {std::string(kProfileOption), name_};
}

std::vector<std::string> Profile::autostart_args() const {
    std::vector<std::string> args{"--hidden"};
    for (auto& arg : launch_args()) args.push_back(std::move(arg));
    return args;
}

// Stops at the first problem and leaves choice.profile unset, so callers must look at it before
// use.
ProfileChoice choose_profile(const std::vector<std::string>& args) {
    ProfileChoice choice;
    std::optional<std::string> asked;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string value;
        const std::string& arg = args[i];
        if (arg == kProfileOption) {
            // The next argument is the name, whatever it looks like, as getopt takes it.
            if (i + 1 >= args.size()) {
                choice.missing_name = true;
                return choice;
            }
            // Moves i past the name so that it is not read again as an argument. "--profile
            // --hidden" therefore asks for a profile called "--hidden", which the character rule
            // allows.
            value = args[++i];
        } else if (arg.size() > kProfileOption.size() && arg.starts_with(kProfileOption) &&
                   arg[kProfileOption.size()] == '=') {
            // The '=' is required, so "--profiles" is skipped as unknown; "--profile=" yields an
            // empty name, which the check below refuses.
            value = arg.substr(kProfileOption.size() + 1);
        } else {
            continue;
        }
        if (!valid_profile_name(value)) {
            choice.bad_name = value;
            return choice;
        }
        // "--profile a --profile=a" passes; "--profile a --profile b" stops here.
        if (asked && *asked != value) {
            choice.repeated = true;
            return choice;
        }
        asked = value;
    }
    // The name was checked in the loop, so named cannot return nullopt here.
    choice.profile = asked ? Profile::named(*asked) : Profile();
    return choice;
}

}  // namespace velmora::config
