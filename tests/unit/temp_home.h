/*
 * Builds a directory tree under the system's temporary directory and points HOME and the XDG
 * variables at it. Each change goes through set(), which remembers the earlier value, and the
 * destructor restores these before it deletes the tree. The environment belongs to the whole
 * process, so objects in use at the same time must be nested, the last one made going first.
 */
#pragma once
// A throw-away HOME with its own XDG config and data directories, put in the environment
// for the life of the object and taken out again afterwards.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace velmora::testing {

class TempHome {
  public:
    TempHome() {
        // A writable string, since mkdtemp fills in the X characters in place.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-home-XXXXXX").string();
        root = mkdtemp(pattern.data());
        home = root + "/home";
        config = home + "/.config";
        data = home + "/.local/share";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(data);
        set("HOME", home);
        set("XDG_CONFIG_HOME", config);
        set("XDG_DATA_HOME", data);
    }
    ~TempHome() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // The error_code form does not throw on a failed removal, which matters in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // A copy would restore the environment and delete the tree a second time.
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // Sets (or with nullopt removes) a variable until the object goes.
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first call for a name saves the old value. After set("HOME", a) and set("HOME",
        // b) the destructor still restores the value from before a.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    // The path getters only build names; the constructor creates just config and data.
    std::string autostart_entry() const {
        return config + "/autostart/com.velmora.desktop.desktop";
    }
    std::string app_data() const { return data + "/com.velmora.desktop"; }
    std::string marker() const { return app_data() + "/.launched"; }

    static bool exists(const std::string& path) {
        // stat follows links, so a dangling link counts as not existing.
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    // A missing file reads as an empty string, like an empty one.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces earlier content. The parent directory must already exist.
    static void write(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string root, home, config, data;

  private:
    // Empty optional: the variable was not set before and is removed again.
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velmora::testing
