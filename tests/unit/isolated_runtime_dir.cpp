// Every test process runs with a home and XDG directories of its own: tests that assemble the
// whole program write login entries, state files and web data there and never into the
// developer's real home, and the single-instance check never meets a developer's running
// Velmora, nor another test process, at the real instance socket.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class IsolatedHome : public ::testing::Environment {
public:
    // SetUp rather than the constructor: listing the tests must not leave a directory.
    void SetUp() override {
        char name[] = "/tmp/velmora-unit-run-XXXXXX";  // mkdtemp makes it 0700
        if (!::mkdtemp(name)) {
            std::perror("mkdtemp");
            std::abort();  // running on against the real home is the one thing not to do
        }
        path_ = name;
        struct Variable {
            const char* name;
            const char* under;
        };
        const Variable variables[] = {
            {"HOME", "/home"},
            {"XDG_CONFIG_HOME", "/home/.config"},
            {"XDG_DATA_HOME", "/home/.local/share"},
            {"XDG_CACHE_HOME", "/home/.cache"},
            {"XDG_STATE_HOME", "/home/.local/state"},
            {"XDG_RUNTIME_DIR", "/run"},
        };
        for (const auto& v : variables) {
            std::string dir = path_ + v.under;
            std::filesystem::create_directories(dir);
            ::chmod(dir.c_str(), 0700);
            ::setenv(v.name, dir.c_str(), 1);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

// Registered before main runs; gtest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const kIsolated =
    ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
