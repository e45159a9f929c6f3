#include "app/private_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "temp_home.h"

using namespace velmora;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
struct Umask {
    mode_t old;
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
};

struct Storage {
    velmora::testing::TempHome home;
    app::PrivateStorage storage{home.data + "/com.velmora.desktop",
                                home.root + "/cache/com.velmora.desktop"};
};

}  // namespace

TEST(PrivateStorage, NewFoldersAre0700AndTheCookieFile0600WhateverTheUmask) {
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        Storage s;
        Umask umask(mask);
        EXPECT_TRUE(app::make_storage_private(s.storage).empty()) << mask;
        for (const auto& dir : {s.storage.data_dir, s.storage.web_data_dir(), s.storage.cache_dir,
                                s.storage.web_cache_dir()}) {
            EXPECT_EQ(mode_of(dir), 0700u) << dir << " umask " << mask;
        }
        EXPECT_EQ(mode_of(s.storage.cookie_file()), 0600u) << mask;
        EXPECT_EQ(std::filesystem::file_size(s.storage.cookie_file()), 0u);
        // Folders above the program's own keep the umask.
        EXPECT_EQ(mode_of(s.home.root + "/cache"), 0777u & ~mask) << mask;
    }
}

TEST(PrivateStorage, ExistingFoldersAndCookiesAreTightenedAndKept) {
    Storage s;
    Umask umask(022);
    std::filesystem::create_directories(s.storage.web_data_dir());
    std::filesystem::create_directories(s.storage.web_cache_dir());
    ::chmod(s.storage.data_dir.c_str(), 0755);
    ::chmod(s.storage.cache_dir.c_str(), 0775);
    { std::ofstream(s.storage.cookie_file()) << "session"; }
    ::chmod(s.storage.cookie_file().c_str(), 0644);

    EXPECT_TRUE(app::make_storage_private(s.storage).empty());
    EXPECT_EQ(mode_of(s.storage.data_dir), 0700u);
    EXPECT_EQ(mode_of(s.storage.web_data_dir()), 0700u);
    EXPECT_EQ(mode_of(s.storage.cache_dir), 0700u);
    EXPECT_EQ(mode_of(s.storage.cookie_file()), 0600u);
    std::ifstream in(s.storage.cookie_file());
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "session");
}

// A link planted where a private folder or the cookie file goes is neither followed nor
// changed; the failure is reported.
TEST(PrivateStorage, LinksAreNotFollowed) {
    Storage s;
    std::string elsewhere = s.home.root + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    std::filesystem::create_directories(s.storage.web_data_dir());
    std::filesystem::create_directories(s.home.root + "/cache");
    std::filesystem::create_symlink(elsewhere, s.storage.cache_dir);
    std::string target = elsewhere + "/cookies";
    { std::ofstream(target) << ""; }
    ::chmod(target.c_str(), 0644);
    std::filesystem::create_symlink(target, s.storage.cookie_file());

    auto failures = app::make_storage_private(s.storage);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find(s.storage.cookie_file()), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find(s.storage.cache_dir), std::string::npos) << failures[1];
    EXPECT_EQ(mode_of(elsewhere), 0755u);
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(mode_of(s.storage.data_dir), 0700u);
}

TEST(PrivateStorage, NoDirectoriesMeansNothingToDo) {
    EXPECT_TRUE(app::make_storage_private({}).empty());
}

TEST(PrivateFiles, AFolderInPlaceOfTheFileIsRefused) {
    velmora::testing::TempHome home;
    std::string path = home.root + "/not-a-file";
    std::filesystem::create_directories(path);
    EXPECT_FALSE(platform::files::make_private_file(path));
}
