// Every test process gets a runtime directory of its own, so the single-instance check that
// runs whenever a test assembles the whole program never meets a developer's running
// Velmora, nor another test process, at the real instance socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class IsolatedRuntimeDir : public ::testing::Environment {
public:
    // SetUp rather than the constructor: listing the tests must not leave a directory.
    void SetUp() override {
        char name[] = "/tmp/velmora-unit-run-XXXXXX";  // mkdtemp makes it 0700
        if (::mkdtemp(name)) {
            path_ = name;
            ::setenv("XDG_RUNTIME_DIR", name, 1);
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
    ::testing::AddGlobalTestEnvironment(new IsolatedRuntimeDir);

}  // namespace
