/*
 * Follows a download from the name a page suggests to the file and the notification the user ends
 * up with. The name tests call pure functions, the file tests use a real temporary directory, and
 * the rest drive the download service as the engine would. There, a start gives a plan or a
 * refusal, and the plan's callbacks then report creation, progress and the end. Bytes go to a
 * partial file, and a final name is chosen at the end without replacing a file. Free space, the
 * final move and the clock can be set by a test, so full disks and pacing need no real disk or
 * waiting.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <cstring>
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

// Gives the bare names directly inside the directory, in a fixed order that does not depend on the
// file system. It throws when the directory is missing, so a check for an empty result also shows
// that the directory was made.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        out.insert(entry.path().filename());
    return out;
}

}  // namespace

TEST(DownloadName, KeepsOnlyASafeLastPathPart) {
    const std::string long_stem(300, 'a');
    // Both slash and backslash end a path part, and a name with nothing left becomes "download".
    // The limit is 200 bytes, not characters: 300 letters plus ".pdf" keep 196 letters and the
    // 4-byte extension. In the last row 199 letters and a two-byte letter make 201 bytes, and
    // cutting at 200 would split that letter, so it goes entirely. The row with a zero byte gives
    // its length of 12, because the literal would otherwise end at that byte.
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

// Number 0 means the name as it is. A dot at the very end starts no extension, so the number goes
// after it.
TEST(DownloadName, NumbersGoBeforeTheLastExtension) {
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases{
        {"report.pdf", 0, "report.pdf"},       {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 12, "report (12).pdf"}, {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"README", 2, "README (2)"},           {"trailing.", 1, "trailing. (1)"},
    };
    for (const auto& [name, n, expected] : cases) EXPECT_EQ(numbered_name(name, n), expected);
}

// Both the desktop's directory and the home must be absolute paths. With neither, the result is
// empty, which means there is no place to download to.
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
    // Number 1 is taken from the start. The first file gets the plain name, the second has to skip
    // 1 and becomes number 2, and the third becomes number 3.
    TempHome::write(dir + "/report (1).pdf", "older");

    std::vector<std::string> saved;
    for (const char* content : {"first", "second", "third"}) {
        // Picks a name but creates nothing, as the existence check below shows. Writing the file
        // is left to the caller.
        auto partial = partial_path(dir, "report.pdf");
        ASSERT_TRUE(partial.ok()) << partial.error();
        EXPECT_EQ(partial.value().rfind(dir + "/report.pdf.", 0), 0u) << partial.value();
        EXPECT_TRUE(partial.value().ends_with(".part"));
        EXPECT_FALSE(TempHome::exists(partial.value()));
        TempHome::write(partial.value(), content);
        // On success the partial name is gone and the bytes are under the returned path, so the
        // caller must use that path from here on.
        auto placed = place_without_overwrite(partial.value(), dir, "report.pdf");
        ASSERT_TRUE(placed.ok()) << placed.error();
        EXPECT_FALSE(TempHome::exists(partial.value()));
        EXPECT_EQ(TempHome::read(placed.value()), content);
        saved.push_back(placed.value());
    }
    EXPECT_EQ(saved, (std::vector<std::string>{dir + "/report.pdf", dir + "/report (2).pdf",
                                               dir + "/report (3).pdf"}));
    EXPECT_EQ(TempHome::read(dir + "/report (1).pdf"), "older");
    // Three downloads and the older file, with no partial file left behind.
    EXPECT_EQ(names_in(dir).size(), 4u);
}

TEST(DownloadFiles, ErrorsLeaveThePartialFileAndNameTheCause) {
    TempHome home;
    // The source does not exist. The message has to carry the final name, which the user knows,
    // and not just the partial one.
    auto missing = place_without_overwrite(home.root + "/no-such.part", home.root, "x.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("x.txt"), std::string::npos);

    TempHome::write(home.root + "/file", "");
    // A regular file stands where the directory should be. It counts as a failure, both as the
    // directory itself and as a parent of it.
    EXPECT_FALSE(ensure_directory(home.root + "/file").ok());
    EXPECT_FALSE(ensure_directory(home.root + "/file/below").ok());
    EXPECT_FALSE(ensure_directory("relative").ok());
    // Missing parents are created too, here three levels in one call.
    EXPECT_TRUE(ensure_directory(home.root + "/a/b/c").ok());
    EXPECT_TRUE(std::filesystem::is_directory(home.root + "/a/b/c"));
}

namespace {

// The identity set here is what the notifications are later checked for. The home matters when a
// download names no directory of its own.
DownloadsOptions options_for(const std::string& home) {
    DownloadsOptions options;
    options.app_name = "Velmora";
    options.desktop_entry = "com.velmora.desktop";
    options.home = home;
    return options;
}

// The service takes the notifier and the launcher in its constructor, so they must stand before
// it: members are built in this order and destroyed in reverse.
struct DownloadsHarness {
    TempHome home;
    velmora::testing::FakeNotifier notifier;
    velmora::testing::FakeLauncher launcher;
    std::shared_ptr<Downloads> downloads =
        std::make_shared<Downloads>(notifier, launcher, options_for(home.home));

    // Starts a download and writes its bytes as the engine would.
    platform::DownloadPlan start(const std::string& suggested, const std::string& dir,
                                 const std::string& content) {
        // The announced size is left out here.
        auto plan = downloads->begin({suggested, dir});
        EXPECT_TRUE(plan.has_value()) << suggested;
        if (!plan) return {};
        TempHome::write(plan->partial_path, content);
        // Reported after the file exists, in the engine's order. Without this report, a later
        // failure would leave the file in place, because the program cannot tell that it is its
        // own.
        if (plan->created) plan->created();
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
    // The second download ends first and so takes the plain name. Final names are given in order
    // of finishing, not of starting.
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
    // Notifications come in order of finishing too. The body is the name the file really got, with
    // its number, so the user can find it.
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
    // The earlier responses revealed nothing, so this one entry comes from the click.
    ASSERT_EQ(h.launcher.revealed.size(), 1u);
    EXPECT_EQ(h.launcher.revealed[0], std::vector<std::string>{dir + "/report (1).pdf"});
    EXPECT_EQ(h.launcher.reveal_tokens, std::vector<std::string>{"click-token-4"});
}

TEST(Downloads, APathInTheSuggestedNameStaysInsideTheDownloadDirectory) {
    // The three suggestions all reduce to escape.txt, so they also collide and are numbered as
    // they finish.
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
    // The harness has reported the file as created, which is what allows the failure below to
    // remove it.
    auto plan = h.start("big.iso", dir, "half");
    plan.failed("Network error");
    EXPECT_TRUE(names_in(dir).empty());
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    // The engine's error text does not appear in the title or the body. The body names the file
    // that was asked for.
    EXPECT_EQ(h.notifier.posted[0].request.title, "Download failed");
    EXPECT_EQ(h.notifier.posted[0].request.body, "big.iso");

    // A download directory that cannot be made: nothing starts, the user is told.
    TempHome::write(h.home.root + "/blocked", "");
    // A refused start returns no plan, so no callback will follow. The notification must therefore
    // be posted during the call itself.
    EXPECT_FALSE(h.downloads->begin({"a.txt", h.home.root + "/blocked"}).has_value());
    ASSERT_EQ(h.notifier.posted.size(), 2u);
    EXPECT_EQ(h.notifier.posted[1].request.title, "Download failed");
}

TEST(DownloadName, DropsInvisibleFormatCharactersAndInvalidUtf8) {
    // The literals are split because a hex escape takes in as many hex digits as follow it:
    // without the break, the f of "fdp" would join the escape before it. Invalid input covers
    // stray bytes, a character cut short, an overlong slash and a surrogate half. Dropping has to
    // come before the leading dots are trimmed and before the test for an empty name, as the last
    // two rows show.
    const std::vector<std::pair<std::string, std::string>> cases{
        // RIGHT-TO-LEFT OVERRIDE makes "invoice\u202Efdp.exe" read as "invoiceexe.pdf".
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoicefdp.exe"},
        {"a\xE2\x80\xAA"
         "b\xE2\x80\xAB"
         "c\xE2\x80\xAC"
         "d\xE2\x80\xAD"
         "e.txt",
         "abcde.txt"},
        // Isolates U+2066..U+2069, marks U+200E U+200F U+061C.
        {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9.txt", "xyz.txt"},
        {"l\xE2\x80\x8Er\xE2\x80\x8F"
         "a\xD8\x9C.txt",
         "lra.txt"},
        // Zero-width space, joiners, word joiner, BOM, soft hyphen.
        {"z\xE2\x80\x8B"
         "w\xE2\x80\x8C"
         "j\xE2\x80\x8D"
         "n\xE2\x81\xA0"
         "b\xEF\xBB\xBF"
         "s\xC2\xAD.txt",
         "zwjnbs.txt"},
        // C1 controls.
        {"c1\xC2\x85\xC2\x9B.txt", "c1.txt"},
        // Bytes that are not UTF-8 go; the rest of the name stays.
        {"bad\xFF\xFE name.txt", "bad name.txt"},
        {"cut\xE2\x82.txt", "cut.txt"},
        {"over\xC0\xAFlong.txt", "overlong.txt"},
        {"\xED\xA0\x80surrogate.txt", "surrogate.txt"},
        // Visible text of any script stays.
        {"отчёт 报告 ﷺ 😀.pdf", "отчёт 报告 ﷺ 😀.pdf"},
        {"\xE2\x80\xAE", "download"},
        // A dot hidden behind an override is still a leading dot.
        {"\xE2\x80\x8B.bashrc", "bashrc"},
    };
    for (const auto& [suggested, expected] : cases)
        EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
}

TEST(DownloadFiles, TheFreeSpaceMarginIsAShareOfSmallDisksAndCappedOnLargeOnes) {
    constexpr uint64_t MiB = 1 << 20;
    // A twentieth of the total: 5 MiB of 100. On the disk of 1000 GiB that share would be 50 GiB,
    // so the cap of 256 MiB applies.
    EXPECT_EQ(free_space_margin(100 * MiB), 5 * MiB);
    EXPECT_EQ(free_space_margin(uint64_t{1000} * 1024 * MiB), 256 * MiB);
    // The space is written as available, then total. The second field is what is still to be
    // written.
    struct Case {
        DiskSpace space;
        uint64_t more;
        bool fits;
    };
    // Leaving exactly the margin is enough: 50 - 45 = 5 MiB passes and one byte more fails. With
    // nothing more to write, the margin is still required. On the large disk 300 - 44 leaves the
    // full 256 MiB, while 300 - 45 leaves 255 and fails.
    const std::vector<Case> cases{
        {{50 * MiB, 100 * MiB}, 45 * MiB, true},
        {{50 * MiB, 100 * MiB}, 45 * MiB + 1, false},
        {{5 * MiB, 100 * MiB}, 0, true},
        {{5 * MiB - 1, 100 * MiB}, 0, false},
        {{0, 100 * MiB}, 0, false},
        {{300 * MiB, uint64_t{1000} * 1024 * MiB}, 44 * MiB, true},
        {{300 * MiB, uint64_t{1000} * 1024 * MiB}, 45 * MiB, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leaves_margin(c.space, c.more), c.fits) << c.space.available << " " << c.more;
}

TEST(DownloadFiles, UnlinksOnlyTheSameFile) {
    TempHome home;
    const std::string path = home.root + "/x.part";
    TempHome::write(path, "ours");
    // Remembers which file this is, independent of its name, so that a later removal can tell
    // whether the name still leads to it.
    auto ours = regular_file_identity(path);
    ASSERT_TRUE(ours);
    // Replaced by another file under the same name: left alone. (Ours stays elsewhere, so
    // its inode number cannot be handed to the new file.)
    std::filesystem::rename(path, home.root + "/ours-moved");
    TempHome::write(home.root + "/other", "theirs");
    std::filesystem::rename(home.root + "/other", path);
    // The name exists and is a regular file, but its identity differs, so the removal is refused
    // and the result is false.
    EXPECT_FALSE(unlink_if_same(path, *ours));
    EXPECT_EQ(TempHome::read(path), "theirs");
    auto theirs = regular_file_identity(path);
    ASSERT_TRUE(theirs);
    // The same call succeeds with the identity of the file now there, so the refusal above came
    // from the mismatch alone.
    EXPECT_TRUE(unlink_if_same(path, *theirs));
    EXPECT_FALSE(TempHome::exists(path));
    // Symbolic links and directories are never a partial file.
    std::filesystem::create_symlink(home.root + "/target", path);
    EXPECT_FALSE(regular_file_identity(path));
    std::filesystem::create_directory(home.root + "/d");
    EXPECT_FALSE(regular_file_identity(home.root + "/d"));
}

namespace {

constexpr uint64_t kMiB = 1 << 20;

// A download directory on a file system of `total` bytes with `available` free, as the test says.
struct SpaceHarness {
    // Declared before the service and the directory, whose initial values are built from it.
    TempHome home;
    velmora::testing::FakeNotifier notifier;
    velmora::testing::FakeLauncher launcher;
    // Available, then total. A twentieth of 1000 MiB gives the margin, so 450 MiB may still be
    // written.
    DiskSpace space{500 * kMiB, 1000 * kMiB};  // margin: 50 MiB
    int move_error = 0;                        // the final move's errno, 0: the real move
    // Stands still unless a test advances it, so the starts in a test fall at the same moment by
    // default.
    std::chrono::steady_clock::time_point clock{};  // what the downloads take for now
    std::shared_ptr<Downloads> downloads;
    std::string dir = home.root + "/dl";

    // The functions given to the service hold this object's address and read its fields at each
    // call. A test can therefore change space, move result or time in the middle of a download,
    // and the harness must not be copied or moved.
    SpaceHarness() {
        DownloadsOptions options = options_for(home.home);
        options.now = [this] { return clock; };
        options.space = [this](const std::string&) { return std::optional<DiskSpace>(space); };
        // Returns 0 for success or an error number. A set error skips the real move, so the
        // partial file stays untouched.
        options.move = [this](const std::string& from, const std::string& to) {
            return move_error ? move_error : move_no_replace(from, to);
        };
        downloads = std::make_shared<Downloads>(notifier, launcher, std::move(options));
    }
    std::string last_title() {
        return notifier.posted.empty() ? "" : notifier.posted.back().request.title;
    }
};

}  // namespace

TEST(Downloads, AnAnnouncedSizeThatWouldEatTheMarginIsRefusedWithNothingLeft) {
    SpaceHarness h;
    // 500 - 451 leaves 49 MiB, one short of the margin. The size of 449 used below leaves 51 and
    // is accepted.
    EXPECT_FALSE(h.downloads->begin({"huge.iso", h.dir, 451 * kMiB}).has_value());
    EXPECT_EQ(h.last_title(), "Download failed: not enough disk space");
    EXPECT_EQ(h.notifier.posted.back().request.body, "huge.iso");
    // The directory itself was made before the refusal, but no partial file was left in it.
    EXPECT_TRUE(names_in(h.dir).empty());
    // A refused start must not take up one of the places for running downloads.
    EXPECT_EQ(h.downloads->active(), 0u);
    // One that fits starts.
    EXPECT_TRUE(h.downloads->begin({"fits.iso", h.dir, 449 * kMiB}).has_value());
}

TEST(Downloads, ADownloadOfUnknownSizeStopsBeforeTheMarginAndLeavesNothing) {
    SpaceHarness h;
    // Size 0 stands for unknown, so the start can judge only the space free now, and progress has
    // to be watched.
    auto plan = h.downloads->begin({"stream.bin", h.dir, 0});
    ASSERT_TRUE(plan);
    TempHome::write(plan->partial_path, "bytes");
    plan->created();
    // Plenty of room: goes on.
    EXPECT_TRUE(plan->received(100 * kMiB));
    // The disk fills (by this download or another program): the next look stops it.
    h.space.available = 49 * kMiB;
    // One byte after the last look, at 100 MiB, the space is not looked at again, so the answer is
    // still to go on although 49 MiB is already below the margin.
    EXPECT_TRUE(plan->received(100 * kMiB + 1));  // too soon to look again
    // Another 20 MiB on, the space is looked at again. False tells the engine to stop, and the
    // engine then reports the end through the failure callback.
    EXPECT_FALSE(plan->received(120 * kMiB));
    plan->failed("cancelled");
    EXPECT_TRUE(names_in(h.dir).empty());
    // The engine's text only says cancelled, so the reason must be remembered from the moment the
    // download was stopped.
    EXPECT_EQ(h.last_title(), "Download failed: not enough disk space");
    // The stop and the failure that follows it are told to the user once, not twice.
    EXPECT_EQ(h.notifier.posted.size(), 1u);
}

TEST(Downloads, AWriteThatRanOutOfSpaceSaysSoEvenOnceTheSpaceIsBack) {
    SpaceHarness h;
    // The harness keeps reporting 500 MiB free, so looking at the space again would find nothing
    // wrong. Only the engine's error text can give the reason.
    auto plan = h.downloads->begin({"stream.bin", h.dir, 0});
    ASSERT_TRUE(plan);
    // The engine's write failed and it removed its file: the space is back when we hear.
    plan->failed("Error writing to file: " + std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(h.last_title(), "Download failed: not enough disk space");
}

TEST(Downloads, AnAnnouncedSizeCountsWhatIsStillToCome) {
    SpaceHarness h;
    // Accepted at first: 500 - 400 leaves 100 MiB, above the margin.
    auto plan = h.downloads->begin({"big.iso", h.dir, 400 * kMiB});
    ASSERT_TRUE(plan);
    // Another program took space meanwhile: 200 MiB still to come, 240 MiB free, margin 50.
    h.space.available = 240 * kMiB;
    // 240 - 200 leaves 40 MiB, below the margin, so the download stops. Comparing the free space
    // alone with the margin would have let it go on.
    EXPECT_FALSE(plan->received(200 * kMiB));
}

TEST(Downloads, AFileTheProgramDidNotCreateIsNeverUnlinked) {
    SpaceHarness h;
    auto plan = h.downloads->begin({"report.pdf", h.dir, 0});
    ASSERT_TRUE(plan);
    // Someone else put a file at the partial name first; the engine refuses to write there
    // and fails without ever creating the file.
    TempHome::write(plan->partial_path, "planted");
    plan->failed("file exists");
    // Creation was never reported for this plan, so the failure has no file of its own to remove,
    // whatever now has the partial name.
    EXPECT_EQ(TempHome::read(plan->partial_path), "planted");
    EXPECT_EQ(h.last_title(), "Download failed");

    // Created by the engine, then swapped for another file: the other file stays too.
    auto second = h.downloads->begin({"report.pdf", h.dir, 0});
    ASSERT_TRUE(second);
    TempHome::write(second->partial_path, "ours");
    // This report fixes the identity of the file. Writing another file under the name later does
    // not change what was recorded.
    second->created();
    // Renaming keeps the first file alive, so the new one cannot be given the same inode and be
    // taken for it.
    std::filesystem::rename(second->partial_path, h.home.root + "/moved-away");
    TempHome::write(second->partial_path, "swapped in");
    second->failed("network");
    EXPECT_EQ(TempHome::read(second->partial_path), "swapped in");
}

TEST(Downloads, WhenTheFinalMoveFailsTheFinishedBytesStayAndTheNotificationSaysWhere) {
    SpaceHarness h;
    // As on a FUSE file system without hard links whose rename has no RENAME_NOREPLACE.
    h.move_error = EINVAL;
    // The start and the writing go as usual, because the set error concerns the final move alone.
    auto plan = h.downloads->begin({"photo.jpg", h.dir, 0});
    ASSERT_TRUE(plan);
    TempHome::write(plan->partial_path, "all the bytes");
    plan->created();
    plan->finished();
    // The bytes are complete, so removing the partial file as after a failed download would lose
    // the user's data.
    EXPECT_EQ(TempHome::read(plan->partial_path), "all the bytes");
    EXPECT_EQ(names_in(h.dir).size(), 1u);
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.last_title(), "Download complete, kept under a temporary name");
    // The full path instead of a bare name, since the user has not seen the temporary name before.
    EXPECT_EQ(h.notifier.posted[0].request.body, plan->partial_path);
    // A click shows that file.
    h.notifier.posted[0].callback({platform::NotificationResponse::Kind::clicked});
    ASSERT_EQ(h.launcher.revealed.size(), 1u);
    EXPECT_EQ(h.launcher.revealed[0], std::vector<std::string>{plan->partial_path});
}

TEST(Downloads, OnlyABoundedNumberRunAtOnce) {
    SpaceHarness h;
    // Plans are kept here so that their downloads go on counting as running until the test lets go
    // of one.
    std::vector<platform::DownloadPlan> running;
    for (unsigned i = 0; i < Downloads::kMaxAtOnce; ++i) {
        auto plan = h.downloads->begin({"f" + std::to_string(i), h.dir, 0});
        ASSERT_TRUE(plan);
        running.push_back(std::move(*plan));
    }
    // The clock stands still, so these starts and the last one below fall into one pace window.
    // The limit per window must therefore be higher than the limit at once, or the last start
    // would be refused.
    EXPECT_EQ(h.downloads->active(), Downloads::kMaxAtOnce);
    EXPECT_FALSE(h.downloads->begin({"one more", h.dir, 0}).has_value());
    EXPECT_EQ(h.last_title(), "Download failed: too many downloads at once");
    EXPECT_EQ(h.notifier.posted.back().request.body, "one more");
    // Once the engine lets go of one, another may start.
    TempHome::write(running[0].partial_path, "x");
    // Finishing and then dropping the plan frees the place. The check below comes after both.
    running[0].finished();
    running.erase(running.begin());
    EXPECT_EQ(h.downloads->active(), Downloads::kMaxAtOnce - 1);
    EXPECT_TRUE(h.downloads->begin({"now it fits", h.dir, 0}).has_value());
}

// A page that starts download after download, each ending at once, is stopped by the pace;
// the refusals are told once, and the pace comes back as the window moves on.
TEST(Downloads, StartsInQuickSuccessionAreBoundedAndRefusalsToldOnce) {
    SpaceHarness h;
    // Runs one short download to its end and tells whether it could start. The plan is gone on
    // return, so no place stays taken between calls.
    auto finish_one = [&](const std::string& name) {
        auto plan = h.downloads->begin({name, h.dir, 0});
        if (!plan) return false;
        TempHome::write(plan->partial_path, "x");
        plan->finished();
        return true;
    };
    for (unsigned i = 0; i < Downloads::kMaxPerWindow; ++i) {
        ASSERT_TRUE(finish_one("f" + std::to_string(i))) << i;
        // Spreads the starts 100 ms apart: start number i is at 100 * i ms, so they later leave
        // the window one after another.
        h.clock += std::chrono::milliseconds(100);
    }
    // Nothing is running, so the refusals that follow come from the pace and not from the limit at
    // once.
    EXPECT_EQ(h.downloads->active(), 0u);
    // The finished downloads have posted their own notifications, so refusals are counted from
    // here.
    const size_t told_before = h.notifier.posted.size();
    EXPECT_FALSE(finish_one("one too many"));
    EXPECT_FALSE(finish_one("and another"));
    ASSERT_EQ(h.notifier.posted.size(), told_before + 1);
    EXPECT_EQ(h.last_title(), "Download failed: too many downloads in a short time");
    EXPECT_EQ(h.notifier.posted.back().request.body, "one too many");
    // The first start leaves the window: one more may start, then the pace holds again.
    h.clock += Downloads::kPaceWindow - std::chrono::milliseconds(100 * Downloads::kMaxPerWindow);
    // The clock is now exactly one window after the first start, which no longer counts. The
    // second start is 100 ms younger and still does, so there is room for one. The two refused
    // attempts must not have counted as starts, or this one would fail as well.
    EXPECT_TRUE(finish_one("later"));
    EXPECT_FALSE(finish_one("too soon again"));
    EXPECT_EQ(h.last_title(), "Download failed: too many downloads in a short time");
    // A successful start ends the silence, so the next refusal is announced again with its own
    // name.
    EXPECT_EQ(h.notifier.posted.back().request.body, "too soon again");
    // A full window later even the newest start, at the age of exactly one window, has left.
    h.clock += Downloads::kPaceWindow;
    EXPECT_TRUE(finish_one("a minute on"));
}

TEST(Downloads, RefusalsWhileTooManyRunAreToldOnce) {
    SpaceHarness h;
    // Holding the plans keeps the limit reached during the whole flood below.
    std::vector<platform::DownloadPlan> running;
    for (unsigned i = 0; i < Downloads::kMaxAtOnce; ++i)
        running.push_back(*h.downloads->begin({"f" + std::to_string(i), h.dir, 0}));
    const size_t told_before = h.notifier.posted.size();
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(h.downloads->begin({"flood", h.dir, 0}));
    // No start succeeds between the hundred refusals, so they count as one series and give a
    // single notification.
    EXPECT_EQ(h.notifier.posted.size(), told_before + 1);
}
