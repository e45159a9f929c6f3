#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fake_platform.h"
#include "services/download/download_files.h"
#include "services/download/download_name.h"
#include "services/download/downloads.h"
#include "temp_home.h"

using namespace velmora;
using namespace velmora::services::download;
using velmora::testing::TempHome;

namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        out.insert(entry.path().filename());
    return out;
}

}  // namespace

TEST(DownloadName, KeepsOnlyASafeLastPathPart) {
    const std::string long_stem(300, 'a');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"report.pdf", "report.pdf"},
        {"../report.pdf", "report.pdf"},
        {"../../../../etc/passwd", "passwd"},
        {"/etc/cron.d/job", "job"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"dir/", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"   ", "download"},
        {".bashrc", "bashrc"},
        {"...hidden..", "hidden"},
        {"a\nb\tc\rd\x1b[31m.txt", "abcd[31m.txt"},
        {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
        {"del\x7f.txt", "del.txt"},
        {"résumé 2024.pdf", "résumé 2024.pdf"},
        {" spaced name.txt ", "spaced name.txt"},
        {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
        {std::string(199, 'a') + "é", std::string(199, 'a')},  // never half a character
    };
    for (const auto& [suggested, expected] : cases) {
        std::string name = safe_download_name(suggested);
        EXPECT_EQ(name, expected) << suggested;
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_LE(name.size(), 200u);
    }
}

TEST(DownloadName, NumbersGoBeforeTheLastExtension) {
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases{
        {"report.pdf", 0, "report.pdf"},       {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 12, "report (12).pdf"}, {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"README", 2, "README (2)"},           {"trailing.", 1, "trailing. (1)"},
    };
    for (const auto& [name, n, expected] : cases) EXPECT_EQ(numbered_name(name, n), expected);
}

TEST(DownloadName, TheDesktopsDirectoryElseDownloadsInHome) {
    EXPECT_EQ(download_directory("/home/u/Téléchargements", "/home/u"), "/home/u/Téléchargements");
    EXPECT_EQ(download_directory("", "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(download_directory("relative/dir", "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(download_directory("", ""), "");
    EXPECT_EQ(download_directory("", "relative"), "");
}

TEST(DownloadFiles, TheFinishedFileTakesTheFirstFreeNameAndNeverReplacesOne) {
    TempHome home;
    const std::string dir = home.root + "/dl";
    ASSERT_TRUE(ensure_directory(dir).ok());
    TempHome::write(dir + "/report (1).pdf", "older");

    std::vector<std::string> saved;
    for (const char* content : {"first", "second", "third"}) {
        auto partial = partial_path(dir, "report.pdf");
        ASSERT_TRUE(partial.ok()) << partial.error();
        EXPECT_EQ(partial.value().rfind(dir + "/report.pdf.", 0), 0u) << partial.value();
        EXPECT_TRUE(partial.value().ends_with(".part"));
        EXPECT_FALSE(TempHome::exists(partial.value()));
        TempHome::write(partial.value(), content);
        auto placed = place_without_overwrite(partial.value(), dir, "report.pdf");
        ASSERT_TRUE(placed.ok()) << placed.error();
        EXPECT_FALSE(TempHome::exists(partial.value()));
        EXPECT_EQ(TempHome::read(placed.value()), content);
        saved.push_back(placed.value());
    }
    EXPECT_EQ(saved, (std::vector<std::string>{dir + "/report.pdf", dir + "/report (2).pdf",
                                               dir + "/report (3).pdf"}));
    EXPECT_EQ(TempHome::read(dir + "/report (1).pdf"), "older");
    EXPECT_EQ(names_in(dir).size(), 4u);
}

TEST(DownloadFiles, ErrorsLeaveThePartialFileAndNameTheCause) {
    TempHome home;
    auto missing = place_without_overwrite(home.root + "/no-such.part", home.root, "x.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("x.txt"), std::string::npos);

    TempHome::write(home.root + "/file", "");
    EXPECT_FALSE(ensure_directory(home.root + "/file").ok());
    EXPECT_FALSE(ensure_directory(home.root + "/file/below").ok());
    EXPECT_FALSE(ensure_directory("relative").ok());
    EXPECT_TRUE(ensure_directory(home.root + "/a/b/c").ok());
    EXPECT_TRUE(std::filesystem::is_directory(home.root + "/a/b/c"));
}

namespace {

struct DownloadsHarness {
    TempHome home;
    velmora::testing::FakeNotifier notifier;
    velmora::testing::FakeLauncher launcher;
    std::shared_ptr<Downloads> downloads = std::make_shared<Downloads>(
        notifier, launcher, DownloadsOptions{"Velmora", "com.velmora.desktop", home.home});

    // Starts a download and writes its bytes as the engine would.
    platform::DownloadPlan start(const std::string& suggested, const std::string& dir,
                                 const std::string& content) {
        auto plan = downloads->begin({suggested, dir});
        EXPECT_TRUE(plan.has_value()) << suggested;
        if (!plan) return {};
        TempHome::write(plan->partial_path, content);
        return *plan;
    }
};

}  // namespace

TEST(Downloads, TwoOfTheSameNameBothArriveUnderDistinctNamesAndEachIsAnnounced) {
    DownloadsHarness h;
    const std::string dir = h.home.root + "/Downloads-of-the-desktop";
    auto first = h.start("report.pdf", dir, "one");
    auto second = h.start("report.pdf", dir, "two");
    // Unfinished files never take the final name.
    EXPECT_FALSE(TempHome::exists(dir + "/report.pdf"));
    EXPECT_NE(first.partial_path, second.partial_path);
    second.finished();
    first.finished();
    EXPECT_EQ(TempHome::read(dir + "/report.pdf"), "two");
    EXPECT_EQ(TempHome::read(dir + "/report (1).pdf"), "one");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"report.pdf", "report (1).pdf"}));

    ASSERT_EQ(h.notifier.posted.size(), 2u);
    for (const auto& p : h.notifier.posted) {
        EXPECT_EQ(p.request.title, "Download complete");
        EXPECT_EQ(p.request.app_name, "Velmora");
        EXPECT_EQ(p.request.desktop_entry, "com.velmora.desktop");
    }
    EXPECT_EQ(h.notifier.posted[0].request.body, "report.pdf");
    EXPECT_EQ(h.notifier.posted[1].request.body, "report (1).pdf");

    // Only a click on the body shows the file; buttons and dismissals do nothing.
    auto& on_response = h.notifier.posted[1].callback;
    ASSERT_TRUE(on_response);
    on_response({platform::NotificationResponse::Kind::closed});
    on_response({platform::NotificationResponse::Kind::action, "x"});
    EXPECT_TRUE(h.launcher.revealed.empty());
    // The token the server sent with the click goes on to the file manager.
    on_response({platform::NotificationResponse::Kind::clicked, {}, "click-token-4"});
    ASSERT_EQ(h.launcher.revealed.size(), 1u);
    EXPECT_EQ(h.launcher.revealed[0], std::vector<std::string>{dir + "/report (1).pdf"});
    EXPECT_EQ(h.launcher.reveal_tokens, std::vector<std::string>{"click-token-4"});
}

TEST(Downloads, APathInTheSuggestedNameStaysInsideTheDownloadDirectory) {
    DownloadsHarness h;
    // No directory from the desktop: ~/Downloads, made when missing.
    for (const char* suggested : {"../../escape.txt", "/tmp/escape.txt", "..\\escape.txt"}) {
        auto plan = h.start(suggested, "", "x");
        EXPECT_EQ(plan.partial_path.rfind(h.home.home + "/Downloads/escape.txt.", 0), 0u)
            << plan.partial_path;
        plan.finished();
    }
    EXPECT_EQ(names_in(h.home.home + "/Downloads"),
              (std::set<std::string>{"escape.txt", "escape (1).txt", "escape (2).txt"}));
    EXPECT_FALSE(TempHome::exists(h.home.root + "/escape.txt"));
}

TEST(Downloads, AFailureRemovesThePartialFileAndSaysSo) {
    DownloadsHarness h;
    const std::string dir = h.home.root + "/dl";
    auto plan = h.start("big.iso", dir, "half");
    plan.failed("Network error");
    EXPECT_TRUE(names_in(dir).empty());
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.notifier.posted[0].request.title, "Download failed");
    EXPECT_EQ(h.notifier.posted[0].request.body, "big.iso");

    // A download directory that cannot be made: nothing starts, the user is told.
    TempHome::write(h.home.root + "/blocked", "");
    EXPECT_FALSE(h.downloads->begin({"a.txt", h.home.root + "/blocked"}).has_value());
    ASSERT_EQ(h.notifier.posted.size(), 2u);
    EXPECT_EQ(h.notifier.posted[1].request.title, "Download failed");
}
