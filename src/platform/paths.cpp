/*
 * Works out per-user directories from the environment, with the home directory as fallback for all
 * but the runtime one. Paths are only composed: nothing here creates a directory or checks that it
 * exists. An empty result from home_dir passes up through xdg_dir to its callers.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora::platform::paths {

std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit; 16384 bytes then serve.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry also returns 0, so found must be checked; pw_dir points into
    // buffer and is copied before that goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::string> xdg_dir(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::string(value);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home + "/" + fallback_under_home;
}

std::optional<std::string> app_data_dir(const std::string& identifier) {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base + "/" + identifier;
}

std::optional<std::string> app_cache_dir(const std::string& identifier) {
    auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!base) return std::nullopt;
    return *base + "/" + identifier;
}

std::optional<std::string> autostart_dir() {
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base + "/autostart";
}

std::optional<std::string> runtime_dir() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') {
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace velmora::platform::paths
