/*
 * Tests the opener from its pure helpers up to whole commands run against a fake platform. A
 * command starts on a worker thread, is checked against the scope, and its launch is then carried
 * out on the main thread, which the tests play by draining the platform's queue. The answer comes
 * back through a callback, so the tests wait on a promise or on guarded slots. The later tests
 * cover how a call ends when the launcher answers late, fails, stays silent or is dropped, and
 * when the application quits first.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fake_platform.h"
#include "framework/app.h"
#include "services/opener/open_command.h"
#include "services/opener/opener_scope.h"
#include "services/opener/opener_service.h"

using namespace velmora;
using namespace velmora::services::opener;
using velmora::testing::FakePlatform;
using nlohmann::json;

namespace {

// ---- the /usr/bin/open command line and its failure text ----

TEST(OpenCommandLine, TargetIsOneArgumentAfterDoubleDash) {
    using V = std::vector<std::string>;
    // The result is a list of arguments, not a shell line, so the space and the question mark in
    // the target need no quoting.
    EXPECT_EQ(open_command_line("https://elsewhere.test/a b?c", std::nullopt),
              (V{"/usr/bin/open", "--", "https://elsewhere.test/a b?c"}));
    // The double dash ends option parsing, so a target that begins with a dash is taken as
    // something to open. Without it "-rf" would be read as options.
    EXPECT_EQ(open_command_line("-rf", std::nullopt), (V{"/usr/bin/open", "--", "-rf"}));
    EXPECT_EQ(open_command_line("/Users/me/file.txt", std::string("TextEdit")),
              (V{"/usr/bin/open", "-a", "TextEdit", "--", "/Users/me/file.txt"}));
}

TEST(OpenCommandLine, FailureTextQuotesEveryArgumentAndNamesTheStatus) {
    // W_EXITCODE builds a raw wait status from an exit code and a signal number: (1, 0) is a
    // normal exit with code 1, while (0, 9) is a process ended by signal 9.
    EXPECT_EQ(launch_failure_text(open_command_line("https://elsewhere.test/", std::string("Nope")),
                                  exit_status_text(W_EXITCODE(1, 0))),
              R"(Launcher "/usr/bin/open" "-a" "Nope" "--" "https://elsewhere.test/" failed with exit status: 1)");
    // Quotes and backslashes inside an argument are escaped, so the reader can tell where each
    // argument begins and ends.
    EXPECT_EQ(launch_failure_text({"/usr/bin/open", "--", R"(a"b\c)"}, exit_status_text(W_EXITCODE(0, 9))),
              R"(Launcher "/usr/bin/open" "--" "a\"b\\c" failed with signal: 9)");
}

// ---- scope ----

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};
class ScopeGlob : public ::testing::TestWithParam<GlobCase> {};
TEST_P(ScopeGlob, Table) {
    const auto& c = GetParam();
    EXPECT_EQ(scope_glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeGlob,
    ::testing::Values(GlobCase{"https://*", "https://elsewhere.test/a/b?c", true},
                      GlobCase{"https://*", "https://", true},
                      GlobCase{"https://*", "HTTPS://elsewhere.test/", false},
                      GlobCase{"https://*", "http://elsewhere.test/", false},
                      GlobCase{"*.pdf", "/home/me/docs/report.pdf", true},
                      GlobCase{"/home/*/x", "/home/a/b/c/x", true},
                      GlobCase{"/home/*/x", "/home/a/b/c/y", false},
                      GlobCase{"a?c", "abc", true}, GlobCase{"a?c", "ac", false},
                      GlobCase{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                      GlobCase{"", "", true}, GlobCase{"", "x", false},
                      GlobCase{"mailto:*", "mailto:", true}));

struct AppCase {
    // The rule decides about the program only; matching the address or path is a separate step. An
    // empty "with" means that the caller named no program.
    AppRule rule;
    std::optional<std::string> with;
    bool accepted;
};
class ScopeApp : public ::testing::TestWithParam<AppCase> {};
TEST_P(ScopeApp, Table) {
    const auto& c = GetParam();
    EXPECT_EQ(c.rule.accepts(c.with), c.accepted);
}
// An unset rule accepts only a call that names no program, which is stricter than "any". The
// "none" kind refuses both forms, so an entry with it admits nothing.
const AppRule kUnset{AppRule::Kind::unset, ""};
const AppRule kAny{AppRule::Kind::any, ""};
const AppRule kNone{AppRule::Kind::none, ""};
// A named rule wants that exact name, with the same case, and also refuses a call without a
// program.
const AppRule kFirefox{AppRule::Kind::named, "firefox"};
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeApp,
    ::testing::Values(AppCase{kUnset, std::nullopt, true}, AppCase{kUnset, "firefox", false},
                      AppCase{kUnset, "inAppBrowser", false}, AppCase{kAny, std::nullopt, true},
                      AppCase{kAny, "anything", true}, AppCase{kNone, std::nullopt, false},
                      AppCase{kNone, "firefox", false}, AppCase{kFirefox, "firefox", true},
                      AppCase{kFirefox, "Firefox", false}, AppCase{kFirefox, std::nullopt, false}));

TEST(OpenerScope, DeniedEntryWinsWhateverTheProgram) {
    // The first list allows and the second denies. The denied entry names firefox, yet it blocks
    // the address for no program and for another one too: the program rule is not consulted on the
    // denied side.
    auto scope = OpenerScope::from_json(
        json::array({{{"url", "https://*"}, {"app", true}}}),
        json::array({{{"url", "https://blocked.test/*"}, {"app", "firefox"}}}));
    ASSERT_TRUE(scope.ok()) << scope.error();
    EXPECT_TRUE(scope.value().allows_url("https://fine.test/", std::string("firefox")));
    EXPECT_FALSE(scope.value().allows_url("https://blocked.test/x", std::nullopt));
    EXPECT_FALSE(scope.value().allows_url("https://blocked.test/x", std::string("other")));
}

TEST(OpenerScope, UrlAndPathEntriesAreSeparate) {
    auto scope = OpenerScope::from_json(json::array({{{"path", "/srv/*"}}, {{"url", "/srv/*"}}}),
                                        nullptr);
    ASSERT_TRUE(scope.ok()) << scope.error();
    // The same pattern text stands in a path entry only, to show that the kind of entry is
    // compared and not just the pattern. The empty braces leave the program rule at its default,
    // which accepts a call without a program.
    OpenerScope only_paths({{ScopeEntry::Target::path, "/srv/*", {}}}, {});
    EXPECT_TRUE(only_paths.allows_path("/srv/a", std::nullopt));
    EXPECT_FALSE(only_paths.allows_url("/srv/a", std::nullopt));
    EXPECT_EQ(scope.value().allowed().size(), 2u);
}

TEST(OpenerScope, MalformedEntriesAreRejected) {
    // The shapes refused are a pattern that is not a string, an entry with both url and path, a
    // program that is neither a boolean nor a string, an entry that is not an object, and a list
    // that is not an array. One bad entry fails the whole scope.
    for (const json& allow : {json::array({{{"url", 1}}}), json::array({{{"url", "a"}, {"path", "b"}}}),
                              json::array({{{"url", "a"}, {"app", 3}}}), json::array({"x"}),
                              json::object()}) {
        EXPECT_FALSE(OpenerScope::from_json(allow, nullptr).ok()) << allow.dump();
    }
}

TEST(OpenerScope, DefaultSetAllowsWebMailAndPhoneWithoutAProgram) {
    auto scope = OpenerScope::default_scope();
    for (const char* url : {"https://elsewhere.test/", "http://elsewhere.test/", "mailto:a@b.test",
                            "tel:+15551234"}) {
        EXPECT_TRUE(scope.allows_url(url, std::nullopt)) << url;
        EXPECT_FALSE(scope.allows_url(url, std::string("inAppBrowser"))) << url;
    }
    // Only the listed schemes are admitted, and the match is on the literal text, so even an
    // upper-case HTTPS is refused.
    for (const char* url : {"file:///etc/passwd", "ftp://elsewhere.test/", "javascript:alert(1)",
                            "smb://host/share", "HTTPS://elsewhere.test/"}) {
        EXPECT_FALSE(scope.allows_url(url, std::nullopt)) << url;
    }
    EXPECT_FALSE(scope.allows_path("/tmp", std::nullopt));
}

// ---- the service's commands ----

class OpenerCommands : public ::testing::Test {
protected:
    void SetUp() override { build(OpenerScope::default_scope()); }

    // Builds an application around a fresh fake platform and service. Both are handed over to the
    // application, and the raw pointers kept here are only views into it, so they must be taken
    // again on every build. A test may call this again to replace what SetUp made, and anything it
    // had set on the old launcher is then gone.
    void build(OpenerScope scope, std::chrono::milliseconds answer_limit = kLaunchAnswerLimit) {
        auto platform = std::make_unique<FakePlatform>();
        platform_ = platform.get();
        framework::AppBuilder builder(std::move(platform));
        auto service = std::make_unique<OpenerService>(std::move(scope), answer_limit);
        service_ = service.get();
        builder.service(std::move(service));
        auto app = builder.build(std::make_shared<framework::AppContext>(), 0, nullptr);
        ASSERT_TRUE(app.ok());
        app_ = std::move(app.value());
    }

    // Starts the command on a worker thread, as the bridge does, while this thread plays the
    // main loop (its timers move a millisecond per turn) until the answer comes. nullopt:
    // the service has no such command.
    std::optional<framework::CommandResult> call(const std::string& command, json args) {
        // The callback shares ownership of the promise, so the promise lives for as long as
        // something still holds the callback. It may be answered once: a second set_value would
        // throw.
        auto answer = std::make_shared<std::promise<framework::CommandResult>>();
        auto answered = answer->get_future();
        auto started = std::async(std::launch::async, [&] {
            // The call object is local to this lambda and is gone once start_command returns, so a
            // service that answers later must not keep a reference to it.
            framework::CommandCall call{command, args, "main", {}};
            return service_->start_command(*app_, call, [answer](framework::CommandResult r) {
                answer->set_value(std::move(r));
            });
        });
        // This blocks the thread that plays the main loop, so start_command has to return without
        // waiting for work on that loop. If it waited, neither side could go on.
        const bool known = started.get();
        if (!known) return std::nullopt;
        // Each turn runs queued main-thread work and then moves the fake clock by one millisecond.
        // With an answer limit of 100 milliseconds, a launcher that stays silent is given up after
        // about a hundred turns, whatever the real time spent.
        while (answered.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            platform_->drain();
            platform_->advance(std::chrono::milliseconds(1));
            std::this_thread::yield();
        }
        return answered.get();
    }

    // Valid only while the application below lives, since it owns both objects.
    FakePlatform* platform_ = nullptr;
    OpenerService* service_ = nullptr;
    std::unique_ptr<framework::App> app_;
};

TEST_F(OpenerCommands, OpenUrlHandsTheUrlUnchangedToTheLauncher) {
    for (const char* url : {"https://elsewhere.test/a%20b?x#y", "mailto:a@elsewhere.test", "tel:+15551234"}) {
        auto result = call("open_url", {{"url", url}});
        ASSERT_TRUE(result && result->ok()) << url;
        // A successful open has no result of its own, so the page receives a JSON null.
        EXPECT_TRUE(result->value().is_null());
    }
    ASSERT_EQ(platform_->launcher_.opened.size(), 3u);
    // The percent escape, the query and the fragment must arrive as written; decoding and encoding
    // again could change where the link leads.
    EXPECT_EQ(platform_->launcher_.opened[0].first, "https://elsewhere.test/a%20b?x#y");
    EXPECT_EQ(platform_->launcher_.opened[0].second, std::nullopt);
    EXPECT_EQ(platform_->launcher_.opened[2].first, "tel:+15551234");
}

TEST_F(OpenerCommands, AMailtoLinkLosesEveryFieldButThoseThatStartAMessage) {
    auto result = call(
        "open_url", {{"url", "mailto:a@elsewhere.test?subject=S&attach=%2Fetc%2Fpasswd&body=B"}});
    ASSERT_TRUE(result && result->ok());
    ASSERT_EQ(platform_->launcher_.opened.size(), 1u);
    // Only the attach field is removed; the fields that remain keep their order and their text.
    EXPECT_EQ(platform_->launcher_.opened[0].first, "mailto:a@elsewhere.test?subject=S&body=B");
}

TEST_F(OpenerCommands, DefaultScopeRefusalsCarryTheExactText) {
    struct Case {
        const char* command;
        json args;
        const char* text;
    };
    // The first rows are refused by the scope, with the program named in the text only if the call
    // gave one. The later rows fail earlier, while the arguments are read, and say which key is
    // missing or has the wrong type. The row with a boolean "with" would be refused by the scope
    // as well if it got that far, so its text shows that the types are checked first.
    const Case cases[] = {
        {"open_url", {{"url", "https://elsewhere.test/"}, {"with", "inAppBrowser"}},
         "Not allowed to open url https://elsewhere.test/ with inAppBrowser"},
        {"open_url", {{"url", "https://elsewhere.test/"}, {"with", "firefox"}},
         "Not allowed to open url https://elsewhere.test/ with firefox"},
        {"open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
        {"open_url", {{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
        {"open_path", {{"path", "/etc/passwd"}}, "Not allowed to open path /etc/passwd"},
        {"open_path", {{"path", "/tmp"}, {"with", "nautilus"}}, "Not allowed to open path /tmp with nautilus"},
        {"open_url", json::object(), "command open_url missing required key url"},
        {"open_path", {{"with", "x"}}, "command open_path missing required key path"},
        {"reveal_item_in_dir", json::object(), "command reveal_item_in_dir missing required key paths"},
        {"open_url", {{"url", 5}}, "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
        {"open_url", {{"url", "https://e.test/"}, {"with", true}},
         "invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a string"},
        {"reveal_item_in_dir", {{"paths", "/tmp"}},
         "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_TRUE(result.has_value()) << c.command;
        EXPECT_FALSE(result->ok()) << c.args.dump();
        EXPECT_EQ(result->value(), c.text);
    }
    // Checked once after the whole table, since all rows run against the same launcher: not one
    // refusal may have led to a launch.
    EXPECT_TRUE(platform_->launcher_.opened.empty());
    EXPECT_TRUE(platform_->launcher_.revealed.empty());
}

TEST_F(OpenerCommands, LauncherErrorReachesThePage) {
    // Set before the call because the launcher reads it when the launch runs.
    platform_->launcher_.fail_with = "No application is registered as handling this file";
    auto result = call("open_url", {{"url", "https://elsewhere.test/"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    EXPECT_EQ(result->value(), "No application is registered as handling this file");
}

TEST_F(OpenerCommands, InAppBrowserBecomesNoProgramOnlyAfterTheScopeAdmittedIt) {
    // The default scope refuses any named program, so this one admits any for web addresses. The
    // name "inAppBrowser" has to pass that rule as an ordinary program name first, and only then
    // is it dropped, so the launcher sees no program. Dropping it earlier would let it through
    // scopes that allow only the default program.
    build(OpenerScope({{ScopeEntry::Target::url, "https://*", {AppRule::Kind::any, ""}},
                       {ScopeEntry::Target::path, "/srv/*", {AppRule::Kind::named, "viewer"}}},
                      {}));
    auto url = call("open_url", {{"url", "https://elsewhere.test/"}, {"with", "inAppBrowser"}});
    ASSERT_TRUE(url && url->ok());
    auto path = call("open_path", {{"path", "/srv/a.txt"}, {"with", "viewer"}});
    ASSERT_TRUE(path && path->ok());
    // The path rule names a program, so leaving the program out is a refusal and not a fallback to
    // the default.
    auto other = call("open_path", {{"path", "/srv/a.txt"}});
    ASSERT_TRUE(other && !other->ok());
    EXPECT_EQ(other->value(), "Not allowed to open path /srv/a.txt");
    using Opened = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(platform_->launcher_.opened,
              (std::vector<Opened>{{"https://elsewhere.test/", std::nullopt}, {"/srv/a.txt", "viewer"}}));
}

TEST_F(OpenerCommands, RevealResolvesLinksAndReportsMissingPaths) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("velmora-reveal-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "file.txt") << "x";
    fs::create_symlink(dir / "file.txt", dir / "link");

    auto result = call("reveal_item_in_dir", {{"paths", {(dir / "link").string(), dir.string()}}});
    ASSERT_TRUE(result && result->ok()) << result->value();
    // Both paths arrive in a single reveal request, in the order given.
    ASSERT_EQ(platform_->launcher_.revealed.size(), 1u);
    // The temporary directory may itself lie behind a link, so the expected paths are built from
    // its canonical form. The link in the first argument has become the file it points to.
    std::string canonical_dir = fs::canonical(dir).string();
    EXPECT_EQ(platform_->launcher_.revealed[0],
              (std::vector<std::string>{canonical_dir + "/file.txt", canonical_dir}));

    auto missing = call("reveal_item_in_dir", {{"paths", {(dir / "gone").string()}}});
    ASSERT_TRUE(missing && !missing->ok());
    EXPECT_EQ(missing->value(), "No such file or directory");
    // A path that cannot be resolved fails the call before the launcher is reached, so the count
    // stays at one.
    EXPECT_EQ(platform_->launcher_.revealed.size(), 1u);
    fs::remove_all(dir);
}

TEST_F(OpenerCommands, LaunchesStartOnTheMainThreadAndEveryWayOfAnsweringEndsTheCall) {
    using Answer = velmora::testing::FakeLauncher::Answer;
    struct Case {
        Answer mode;
        std::optional<std::string> fail_with;
        std::optional<std::string> rejection;  // nullopt: resolved
    };
    // The two rows with a launcher that gives no answer must still end: "never" runs into the time
    // limit, while "dropped" lets go of the callback and is noticed by that. Each has its own
    // text, so the page can tell the two apart.
    const Case cases[] = {
        {Answer::at_once, std::nullopt, std::nullopt},
        {Answer::later, std::nullopt, std::nullopt},
        {Answer::later, "Launch failed", "Launch failed"},
        {Answer::never, std::nullopt, std::string(kLauncherDidNotAnswer)},
        {Answer::dropped, std::nullopt, std::string(kLauncherStopped)},
    };
    for (const auto& c : cases) {
        // A new application for each row gives an empty launcher record and a short limit, which
        // the fake clock passes quickly.
        build(OpenerScope::default_scope(), std::chrono::milliseconds(100));
        platform_->launcher_.mode = c.mode;
        platform_->launcher_.fail_with = c.fail_with;
        auto result = call("open_url", {{"url", "https://elsewhere.test/"}});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->ok(), !c.rejection);
        if (c.rejection) {
            EXPECT_EQ(result->value(), *c.rejection);
        }
        ASSERT_EQ(platform_->launcher_.threads.size(), 1u);
        // This thread runs the loop inside call(), while start_command ran on another one, so
        // equality shows that the launch was handed over.
        EXPECT_EQ(platform_->launcher_.threads[0], std::this_thread::get_id());
    }
}

TEST(OpenerShutdown, QuittingWhileTheLauncherHasNotAnsweredEndsTheRunAndAnswersTheCall) {
    auto owned = std::make_unique<FakePlatform>();
    FakePlatform* platform = owned.get();
    platform->launcher_.mode = velmora::testing::FakeLauncher::Answer::never;
    framework::AppBuilder builder(std::move(owned));
    auto service = std::make_unique<OpenerService>();  // the real, long answer limit
    OpenerService* opener = service.get();
    builder.service(std::move(service));
    // Declared before the application so that it is destroyed after it, since the callback refers
    // to it.
    std::promise<framework::CommandResult> reply;
    auto replied = reply.get_future();
    builder.setup([&](framework::App& app) -> Status {
        app.workers().submit([&] {
            const json args{{"url", "https://elsewhere.test/"}};
            framework::CommandCall call{"open_url", args, "main", {}};
            opener->start_command(app, call, [&](framework::CommandResult r) {
                reply.set_value(std::move(r));
            });
        });
        // Serve the loop until the launch has started, then quit with it unanswered.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The real-time limit keeps a launch that does not start from hanging the test; the launch
        // count checked after the run then reports it.
        while (platform->launcher_.launches() == 0 && std::chrono::steady_clock::now() < give_up) {
            platform->drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        app.exit(0);
        return ok_status();
    });
    auto app = builder.build(std::make_shared<framework::AppContext>(), 0, nullptr);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app.value()->run(nullptr), 0);
    ASSERT_EQ(platform->launcher_.launches(), 1u);
    // The loop's end answered the call; the launcher's late answer changes nothing.
    ASSERT_EQ(replied.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto result = replied.get();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.value(), framework::kLoopEndedError);
    // If this late answer still reached the callback, the promise would be set a second time and
    // throw.
    for (auto& done : platform->launcher_.unanswered) done(std::nullopt);
}

TEST(OpenerWorkers, LaunchesWaitingForTheLauncherHoldNoWorker) {
    // Two opens whose launches take their time, on a pool of two workers: page commands
    // after them run meanwhile, and each open is answered when its launch completes.
    auto owned = std::make_unique<FakePlatform>();
    FakePlatform* platform = owned.get();
    platform->launcher_.mode = velmora::testing::FakeLauncher::Answer::never;
    framework::AppBuilder builder(std::move(owned));
    auto service = std::make_unique<OpenerService>();
    OpenerService* opener = service.get();
    builder.service(std::move(service));
    auto built = builder.build(std::make_shared<framework::AppContext>(), 0, nullptr);
    ASSERT_TRUE(built.ok());
    auto& app = *built.value();

    std::mutex mutex;
    // One slot for each call, filled by its callback. The mutex guards the slots because the
    // callbacks run on whatever thread delivers the answer.
    std::vector<std::optional<framework::CommandResult>> answers(2);
    for (size_t i = 0; i < answers.size(); ++i) {
        app.workers().submit([&, i] {
            const json args{{"url", "https://elsewhere.test/" + std::to_string(i)}};
            framework::CommandCall call{"open_url", args, "main", {}};
            opener->start_command(app, call, [&, i](framework::CommandResult r) {
                std::lock_guard lock(mutex);
                answers[i] = std::move(r);
            });
        });
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform->launcher_.launches() < 2 && std::chrono::steady_clock::now() < give_up) {
        platform->drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(platform->launcher_.launches(), 2u);
    // Another command gets a worker while both launches are still under way.
    std::promise<void> ran;
    app.workers().submit([&] { ran.set_value(); });
    // With both launches unanswered, a worker held by each would leave the pool of two with none,
    // and this wait would run out.
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(answers[0] || answers[1]);
    }
    // The launches complete, one of them failing: each page call hears its own outcome.
    auto& launcher = platform->launcher_;
    // The two workers may reach the launcher in either order, so the launch for address 1 is
    // looked up. If it was opened first its index is 0 and the other is 1; otherwise it is the
    // other way round. The unanswered callbacks are in the same order as the opened addresses.
    const size_t second = launcher.opened[0].first == "https://elsewhere.test/1" ? 0 : 1;
    launcher.unanswered[second](std::string("No handler for this address"));
    launcher.unanswered[1 - second](std::nullopt);
    // Taken only after both callbacks have run, because they lock this same mutex and run on this
    // thread. The slots are read straight away, so the answers must be delivered before those
    // calls return.
    std::lock_guard lock(mutex);
    ASSERT_TRUE(answers[0] && answers[1]);
    EXPECT_TRUE(answers[0]->ok());
    EXPECT_TRUE(answers[0]->value().is_null());
    EXPECT_FALSE(answers[1]->ok());
    EXPECT_EQ(answers[1]->value(), "No handler for this address");
    // The tasks refer to locals declared after the application, which are destroyed before it, so
    // the pool is shut down while they still exist.
    app.workers().shutdown();
}

TEST_F(OpenerCommands, UnknownCommandIsNotHandled) {
    // An empty result means that start_command returned false and the callback was left unused.
    EXPECT_FALSE(call("open", {{"url", "https://elsewhere.test/"}}).has_value());
}

// A page script that took link clicks could only ask for open_url, which no page is granted;
// the clicks must keep their default action and reach the web view as new-window requests.
TEST_F(OpenerCommands, LeavesLinkClicksToThePage) {
    EXPECT_EQ(service_->page_scripts(), std::vector<std::string>{});
}

}  // namespace
