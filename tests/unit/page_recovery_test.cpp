#include "app/page_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "fake_platform.h"

using namespace velmora;
using namespace std::chrono_literals;
using platform::LoadFailure;
using platform::LoadFailureKind;
using platform::PageGoneReason;
using velmora::testing::FakePlatform;
using velmora::testing::FakeWebView;

namespace {

constexpr const char* kStart = "https://app.velmora.chat/";
constexpr const char* kLocal = "velmora://localhost/";

struct Harness {
    FakePlatform platform;
    FakeWebView view;
    bool has_view = true;
    std::shared_ptr<app::PageRecovery> recovery;

    Harness() {
        app::PageRecovery::Options o;
        o.start_url = kStart;
        o.service_hosts = {"app.velmora.chat", "velmora.chat", "www.velmora.chat"};
        o.local_origin = kLocal;
        recovery = std::make_shared<app::PageRecovery>(
            platform, [this]() -> platform::WebView* { return has_view ? &view : nullptr; }, o);
    }
    // The engine commits what the view was asked to load last.
    void commit_last() {
        ASSERT_FALSE(view.loads.empty());
        recovery->committed(view.loads.back());
    }
    size_t loads() const { return view.loads.size(); }
    // The number of loads a timer-driven run of `span` makes, the page dying after each.
    std::vector<std::chrono::milliseconds> reload_times_while_dying(
        std::chrono::milliseconds span) {
        std::vector<std::chrono::milliseconds> at;
        recovery->process_gone(PageGoneReason::crashed);
        auto end = platform.now + span;
        while (platform.now < end) {
            size_t before = loads();
            platform.advance(10ms);
            if (loads() > before) {
                at.push_back(platform.now);
                commit_last();
                platform.advance(50ms);  // the page's own script kills its process soon after
                recovery->process_gone(PageGoneReason::crashed);
            }
        }
        return at;
    }
};

}  // namespace

TEST(PageRecovery, DelaysDoubleFromTheFirstUpToTheLimit) {
    struct Case {
        unsigned attempt;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {{0, 2s}, {1, 4s}, {2, 8s}, {4, 32s}, {5, 60s}, {6, 60s}, {400, 60s}};
    for (const auto& c : cases)
        EXPECT_EQ(app::doubling_delay(2s, 60s, c.attempt), c.delay) << c.attempt;
}

TEST(PageRecovery, ADeadProcessReloadsTheLastCommittedServicePageAtOnce) {
    Harness h;
    h.recovery->committed("https://app.velmora.chat/channels/7?m=1");
    // Our own page and hosts outside the service never become the reload target.
    h.recovery->committed("velmora://localhost/unreachable.html?kind=network");
    h.recovery->committed("https://elsewhere.test/");
    h.recovery->committed("http://app.velmora.chat/plain");
    EXPECT_EQ(h.recovery->reload_url(), "https://app.velmora.chat/channels/7?m=1");

    ::testing::internal::CaptureStderr();
    h.recovery->process_gone(PageGoneReason::memory_limit);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.loads(), 0u);  // never from inside the engine's report
    h.platform.advance(0ms);
    ASSERT_EQ(h.view.loads, std::vector<std::string>{"https://app.velmora.chat/channels/7?m=1"});
    EXPECT_NE(err.find("exceeded its memory limit"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(PageRecovery, WithoutACommittedServicePageTheStartUrlIsReloaded) {
    Harness h;
    ::testing::internal::CaptureStderr();
    h.recovery->process_gone(PageGoneReason::crashed);
    ::testing::internal::GetCapturedStderr();
    h.platform.advance(0ms);
    EXPECT_EQ(h.view.loads, std::vector<std::string>{kStart});
}

TEST(PageRecovery, DeathsSoonAfterEachReloadSlowTheReloadsDown) {
    Harness h;
    ::testing::internal::CaptureStderr();
    auto at = h.reload_times_while_dying(200s);
    ::testing::internal::GetCapturedStderr();
    // At once, then 1, 2, 4, 8, 16, 32 and 60 s after each death (which comes 50 ms after
    // its load), then 60 s apart.
    std::vector<std::chrono::milliseconds> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    ASSERT_GE(gaps.size(), 7u);
    const std::chrono::milliseconds expected[] = {1050ms,  2050ms,  4050ms, 8050ms,
                                                  16050ms, 32050ms, 60050ms};
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(gaps[i].count(), expected[i].count(), 10) << i;
    EXPECT_LE(at.size(), 9u);  // a loop without the delay would have made thousands
}

TEST(PageRecovery, AQuietPeriodAfterAReloadStartsOverAtOnce) {
    Harness h;
    ::testing::internal::CaptureStderr();
    h.recovery->process_gone(PageGoneReason::crashed);
    h.platform.advance(0ms);
    h.recovery->process_gone(PageGoneReason::crashed);  // right after: waits 1 s
    h.platform.advance(999ms);
    EXPECT_EQ(h.loads(), 1u);
    h.platform.advance(1ms);
    EXPECT_EQ(h.loads(), 2u);
    h.platform.advance(31s);  // the reloaded page lived through the quiet period
    h.recovery->process_gone(PageGoneReason::terminated);
    h.platform.advance(0ms);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.loads(), 3u);
}

TEST(PageRecovery, AnUnreachableServiceShowsOurPageAndRetriesWithGrowingDelays) {
    Harness h;
    const std::string target = "https://app.velmora.chat/";
    LoadFailure failure{target, LoadFailureKind::network,
                        "Error resolving \u201capp.velmora.chat\u201d: Name or service not known"};
    for (int expected_delay : {2, 4, 8, 16, 32, 60, 60}) {
        size_t before = h.loads();
        ASSERT_TRUE(h.recovery->load_failed(failure));
        h.platform.advance(0ms);
        ASSERT_EQ(h.loads(), before + 1);
        EXPECT_EQ(h.view.loads.back(), "velmora://localhost/unreachable.html");
        const auto& shown = h.recovery->unreachable_page();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->kind, LoadFailureKind::network);
        EXPECT_EQ(shown->host, "app.velmora.chat");
        EXPECT_EQ(shown->error, failure.message);
        EXPECT_EQ(shown->target_url, target);
        EXPECT_EQ(shown->retry_in_seconds, expected_delay);
        h.platform.advance(std::chrono::seconds(expected_delay) - 1ms);
        EXPECT_EQ(h.loads(), before + 1) << expected_delay;
        h.platform.advance(1ms);
        ASSERT_EQ(h.loads(), before + 2);
        EXPECT_EQ(h.view.loads.back(), target);
    }
    // The service answers: the next outage starts again from the first delay, and the page's
    // state is gone.
    h.commit_last();
    EXPECT_FALSE(h.platform.next_timer_in());
    EXPECT_FALSE(h.recovery->unreachable_page());
    h.recovery->load_failed(failure);
    EXPECT_EQ(h.platform.next_timer_in(), 0ms);  // our page
    h.platform.advance(0ms);
    EXPECT_EQ(h.platform.next_timer_in(), 2s);
}

TEST(PageRecovery, ANetworkChangeRetriesAtOnceAndStartsTheDelaysOver) {
    Harness h;
    const std::string target = "https://app.velmora.chat/rooms/1";
    LoadFailure failure{target, LoadFailureKind::network, "Could not connect: Connection refused"};
    for (int i = 0; i < 3; ++i) {
        h.recovery->load_failed(failure);
        h.platform.advance(0ms);
        h.platform.advance(h.platform.next_timer_in().value());
    }
    h.recovery->load_failed(failure);
    h.platform.advance(0ms);
    EXPECT_EQ(h.platform.next_timer_in(), 16s);
    size_t before = h.loads();
    h.recovery->network_changed(true);
    ASSERT_EQ(h.loads(), before + 1);
    EXPECT_EQ(h.view.loads.back(), target);
    EXPECT_FALSE(h.platform.next_timer_in());  // the pending try was replaced, not added to
    // A change while a try is already on its way starts no second one.
    h.recovery->network_changed(true);
    EXPECT_EQ(h.loads(), before + 1);
    h.recovery->load_failed(failure);
    h.platform.advance(0ms);
    EXPECT_EQ(h.platform.next_timer_in(), 2s);
}

TEST(PageRecovery, ACertificateProblemIsRetriedOnANetworkChangeAndAfterALongDelayOnly) {
    Harness h;
    const std::string target = "https://app.velmora.chat/";
    const LoadFailure failure{target, LoadFailureKind::tls,
                              "the certificate is not signed by a trusted authority"};
    ASSERT_TRUE(h.recovery->load_failed(failure));
    h.platform.advance(0ms);
    ASSERT_EQ(h.loads(), 1u);
    EXPECT_EQ(h.view.loads[0], "velmora://localhost/unreachable.html");
    ASSERT_TRUE(h.recovery->unreachable_page());
    EXPECT_EQ(h.recovery->unreachable_page()->kind, LoadFailureKind::tls);
    EXPECT_EQ(h.recovery->unreachable_page()->retry_in_seconds, -1);
    // Not soon by itself: a portal's certificate does not change without the user.
    h.platform.advance(599s);
    EXPECT_EQ(h.loads(), 1u);
    h.platform.advance(1s);
    ASSERT_EQ(h.loads(), 2u);
    EXPECT_EQ(h.view.loads.back(), target);
    // The portal again; then the user signs in and the network changes.
    ASSERT_TRUE(h.recovery->load_failed(failure));
    h.platform.advance(0ms);
    ASSERT_EQ(h.loads(), 3u);
    h.recovery->network_changed(true);
    ASSERT_EQ(h.loads(), 4u);
    EXPECT_EQ(h.view.loads.back(), target);
    h.commit_last();
    EXPECT_FALSE(h.platform.next_timer_in());
}

TEST(PageRecovery, EveryOrderOfFailureNetworkChangeAndTimerEndsInAServiceLoadOrAPendingRetry) {
    const std::string target = "https://app.velmora.chat/rooms/2";
    enum Step { failure, change, timer };
    const std::vector<std::vector<Step>> orders{
        {failure, change, timer}, {failure, timer, change}, {change, failure, timer},
        {change, timer, failure}, {timer, failure, change}, {timer, change, failure},
    };
    for (const auto kind : {LoadFailureKind::network, LoadFailureKind::tls}) {
        for (const auto& order : orders) {
            Harness h;
            h.recovery->committed(target);  // the service was up
            for (Step step : order) {
                switch (step) {
                    case failure:
                        h.recovery->load_failed({target, kind, "Connection terminated"});
                        break;
                    case change:
                        h.recovery->network_changed(true);
                        break;
                    case timer:
                        h.platform.advance(0ms);
                        break;
                }
            }
            h.platform.advance(0ms);  // whatever was due on the next turn
            std::string name =
                std::string(kind == LoadFailureKind::tls ? "tls" : "network") + " order";
            for (Step step : order) name += " " + std::to_string(step);
            ASSERT_FALSE(h.view.loads.empty()) << name;
            const bool service_load = h.view.loads.back() == target;
            const bool retry_pending = h.platform.next_timer_in().has_value();
            EXPECT_TRUE(service_load || retry_pending) << name;
            if (!service_load) {
                // Our page is up; the retry brings the service back.
                h.platform.advance(*h.platform.next_timer_in());
                EXPECT_EQ(h.view.loads.back(), target) << name;
            }
        }
    }
}

TEST(PageRecovery, ANetworkChangeTriesAtOnceAfterATryThatWasStopped) {
    // The retry went out and its load was cancelled (say, by a navigation of the user's
    // that did not last): our page is up and the next try waits. A change tries at once.
    Harness h;
    const std::string target = "https://app.velmora.chat/";
    h.recovery->load_failed({target, LoadFailureKind::network, "Connection refused"});
    h.platform.advance(2s);
    ASSERT_EQ(h.view.loads.back(), target);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(h.recovery->load_failed({target, LoadFailureKind::cancelled, "cancelled"}));
    ::testing::internal::GetCapturedStderr();
    h.platform.advance(0ms);
    EXPECT_EQ(h.view.loads.back(), "velmora://localhost/unreachable.html");
    EXPECT_EQ(h.platform.next_timer_in(), 4s);
    size_t before = h.loads();
    h.recovery->network_changed(false);
    ASSERT_EQ(h.loads(), before + 1);
    EXPECT_EQ(h.view.loads.back(), target);
    EXPECT_FALSE(h.platform.next_timer_in());  // the waiting try went out now instead
    // A working service page is left alone.
    h.commit_last();
    h.recovery->network_changed(true);
    EXPECT_EQ(h.loads(), before + 1);
}

// Each way a try can end without a commit and without a network or certificate failure,
// as the engine reports it: the service came back answering something else than its page.
struct TryEnd {
    const char* name;
    std::function<void(app::PageRecovery&)> end;
};
const std::string kStatusPage = "https://status.elsewhere.test/incident";
const TryEnd kTryEnds[] = {
    {"no content, or a download", [](app::PageRecovery& r) { r.stayed(); }},
    {"redirect elsewhere refused, stay reported first",
     [](app::PageRecovery& r) {
         r.stayed();
         r.load_failed({kStatusPage, LoadFailureKind::cancelled, "Frame load interrupted"});
     }},
    {"redirect elsewhere refused, failure reported first",
     [](app::PageRecovery& r) {
         r.load_failed({kStatusPage, LoadFailureKind::cancelled, "Frame load interrupted"});
         r.stayed();
     }},
    {"stopped",
     [](app::PageRecovery& r) {
         r.load_failed({"https://app.velmora.chat/rooms/3", LoadFailureKind::cancelled,
                        "Load request cancelled"});
     }},
    {"content the engine cannot show",
     [](app::PageRecovery& r) {
         r.load_failed({"https://app.velmora.chat/rooms/3", LoadFailureKind::other,
                        "Cannot show content"});
     }},
    {"a document elsewhere", [](app::PageRecovery& r) { r.committed(kStatusPage); }},
};

TEST(PageRecovery, TriesThatEndWithoutTheServiceGoOnWithGrowingDelaysAndNetworkChanges) {
    const std::string target = "https://app.velmora.chat/rooms/3";
    for (const auto& c : kTryEnds) {
        Harness h;
        ::testing::internal::CaptureStderr();
        h.recovery->load_failed({target, LoadFailureKind::network, "Connection refused"});
        // Half an hour of a service that answers every try this way.
        std::vector<std::chrono::milliseconds> tries;
        while (h.platform.now < 30min) {
            auto next = h.platform.next_timer_in();
            ASSERT_TRUE(next) << c.name << ": stalled after " << tries.size() << " tries";
            size_t before = h.loads();
            h.platform.advance(*next);
            if (h.loads() == before || h.view.loads.back() != target) continue;
            tries.push_back(h.platform.now);
            c.end(*h.recovery);
        }
        h.platform.advance(0ms);  // the turn the last try ended in
        ::testing::internal::GetCapturedStderr();
        std::vector<std::chrono::milliseconds> gaps{tries.front()};
        for (size_t i = 1; i < tries.size(); ++i) gaps.push_back(tries[i] - tries[i - 1]);
        ASSERT_GE(gaps.size(), 20u) << c.name;
        const std::chrono::milliseconds first[] = {2s, 4s, 8s, 16s, 32s, 60s};
        for (size_t i = 0; i < gaps.size(); ++i)
            EXPECT_EQ(gaps[i], i < 6 ? first[i] : 60s) << c.name << " try " << i;
        // Our page is back in the window between tries, counting down to the next one.
        EXPECT_EQ(h.view.loads.back(), "velmora://localhost/unreachable.html") << c.name;
        ASSERT_TRUE(h.recovery->unreachable_page()) << c.name;
        EXPECT_EQ(h.recovery->unreachable_page()->retry_in_seconds, 60) << c.name;
        // And the network monitor still counts.
        size_t before = h.loads();
        h.recovery->network_changed(true);
        ASSERT_EQ(h.loads(), before + 1) << c.name;
        EXPECT_EQ(h.view.loads.back(), target) << c.name;
        // The service is back: nothing more is tried.
        h.commit_last();
        EXPECT_FALSE(h.platform.next_timer_in()) << c.name;
        EXPECT_FALSE(h.recovery->unreachable_page()) << c.name;
    }
}

TEST(PageRecovery, ANetworkFailureReportedAroundTheStayOfItsLoadCountsOnce) {
    const std::string target = "https://app.velmora.chat/";
    const LoadFailure failure{target, LoadFailureKind::network, "Connection refused"};
    for (bool stay_first : {true, false}) {
        Harness h;
        h.recovery->load_failed(failure);
        for (auto expected : {4s, 8s, 16s, 32s}) {
            h.platform.advance(*h.platform.next_timer_in());
            h.platform.advance(*h.platform.next_timer_in());
            ASSERT_EQ(h.view.loads.back(), target);
            if (stay_first) h.recovery->stayed();
            EXPECT_TRUE(h.recovery->load_failed(failure));
            if (!stay_first) h.recovery->stayed();
            h.platform.advance(0ms);
            EXPECT_EQ(h.view.loads.back(), "velmora://localhost/unreachable.html");
            EXPECT_EQ(h.platform.next_timer_in(), expected) << stay_first;
            EXPECT_EQ(h.recovery->unreachable_page()->retry_in_seconds, expected.count());
        }
    }
}

TEST(PageRecovery, AReloadAfterADeadProcessThatEndsElsewhereIsTriedAgain) {
    const std::string target = "https://app.velmora.chat/rooms/4";
    for (const auto& c : kTryEnds) {
        Harness h;
        h.recovery->committed(target);
        ::testing::internal::CaptureStderr();
        h.recovery->process_gone(PageGoneReason::crashed);
        h.platform.advance(0ms);
        ASSERT_EQ(h.view.loads, std::vector<std::string>{target}) << c.name;
        c.end(*h.recovery);
        h.platform.advance(0ms);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.platform.next_timer_in(), 2s) << c.name;
        h.platform.advance(2s);
        EXPECT_EQ(h.view.loads.back(), target) << c.name;
        EXPECT_EQ(h.loads(), 2u) << c.name;
        // Back: the page's next death starts over at once, and nothing else is pending
        // but the quiet period after the reload.
        h.commit_last();
        EXPECT_EQ(h.recovery->reload_url(), target);
    }
}

// Invite, password-reset and sign-in links carry their tokens in the path and the query:
// whatever happens to such a page, the lines on stderr name its origin and nothing more.
TEST(PageRecovery, EveryLineItWritesNamesTheOriginOnly) {
    const std::string invite = "https://app.velmora.chat/invite/Zx81kQ?ref=mail#top";
    const std::regex any_url(R"([a-z][a-z0-9+.-]*://[^\s;]*)");
    for (const auto& c : kTryEnds) {
        Harness h;
        h.recovery->committed(invite);
        ::testing::internal::CaptureStderr();
        // A dead process, and its reload ends without the service.
        h.recovery->process_gone(PageGoneReason::crashed);
        h.platform.advance(0ms);
        c.end(*h.recovery);
        h.platform.advance(0ms);
        // The service away, then a gateway's "try later", then another try that ends so.
        h.platform.advance(*h.platform.next_timer_in());
        h.recovery->load_failed({invite, LoadFailureKind::network, "Connection refused"});
        h.platform.advance(*h.platform.next_timer_in());
        h.platform.advance(*h.platform.next_timer_in());
        h.recovery->main_response({invite, 503, ""});
        h.recovery->committed(invite);
        h.platform.advance(*h.platform.next_timer_in());
        c.end(*h.recovery);
        h.platform.advance(0ms);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("web process crashed; loading https://app.velmora.chat again"),
                  std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("Velmora: https://app.velmora.chat did not come back; trying again"),
                  std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("the service answered 503"), std::string::npos) << c.name << ": " << err;
        for (auto it = std::sregex_iterator(err.begin(), err.end(), any_url);
             it != std::sregex_iterator(); ++it) {
            EXPECT_EQ(it->str(), "https://app.velmora.chat") << c.name << ": " << err;
        }
        EXPECT_EQ(err.find("Zx81kQ"), std::string::npos) << c.name << ": " << err;
    }
}

TEST(PageRecovery, LoadsThatAreNoTryEndingElsewhereAreTheEnginesBusiness) {
    // A working service page: the user's own navigations that stay or end elsewhere leave
    // nothing to retry.
    for (const auto& c : kTryEnds) {
        Harness h;
        h.recovery->committed("https://app.velmora.chat/rooms/5");
        c.end(*h.recovery);
        h.platform.advance(10min);
        EXPECT_EQ(h.loads(), 0u) << c.name;
    }
}

TEST(PageRecovery, AGatewaysTryLaterAnswerKeepsItsPageAndReloadsWithGrowingDelays) {
    Harness h;
    const std::string target = "https://app.velmora.chat/";
    ::testing::internal::CaptureStderr();
    std::vector<std::chrono::milliseconds> delays;
    const int statuses[] = {503, 502, 504, 503, 503, 503, 503};
    for (int status : statuses) {
        h.recovery->main_response({target, status, ""});
        h.recovery->committed(target);
        size_t before = h.loads();
        ASSERT_TRUE(h.platform.next_timer_in()) << status;
        delays.push_back(*h.platform.next_timer_in());
        h.platform.advance(*h.platform.next_timer_in());
        ASSERT_EQ(h.loads(), before + 1);  // the server's page stayed until now
        EXPECT_EQ(h.view.loads.back(), target);
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    // A good answer ends it, and the next outage starts from the first delay.
    h.recovery->main_response({target, 200, ""});
    h.recovery->committed(target);
    EXPECT_FALSE(h.platform.next_timer_in());
    h.recovery->main_response({target, 503, ""});
    h.recovery->committed(target);
    EXPECT_EQ(h.platform.next_timer_in(), 2s);
    ::testing::internal::GetCapturedStderr();
}

TEST(PageRecovery, OtherStatusesAndOtherHostsAreTheServicesOwnBusiness) {
    Harness h;
    struct Case {
        std::string url;
        int status;
    };
    const Case cases[] = {
        {"https://app.velmora.chat/", 500}, {"https://app.velmora.chat/", 404},
        {"https://app.velmora.chat/", 429}, {"https://app.velmora.chat/", 200},
        {"https://elsewhere.test/", 503},   {"velmora://localhost/unreachable.html", 503},
    };
    for (const auto& c : cases) {
        h.recovery->main_response({c.url, c.status, "1"});
        h.recovery->committed(c.url);
        EXPECT_FALSE(h.platform.next_timer_in()) << c.url << " " << c.status;
    }
    // An answer for another document than the one committed counts for nothing.
    h.recovery->main_response({"https://app.velmora.chat/a", 503, ""});
    h.recovery->committed("https://app.velmora.chat/b");
    EXPECT_FALSE(h.platform.next_timer_in());
}

TEST(PageRecovery, RetryAfterIsHonouredWhenSoonerThanTheCap) {
    Harness h;
    const std::string target = "https://app.velmora.chat/";
    struct Case {
        std::string retry_after;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {
        {"5", 5s},     // sooner than the cap, later than our own first delay
        {"1", 1s},     // sooner than our own delay
        {"0", 1s},     // never a reload loop
        {"120", 2s},   // past the cap: our own delay
        {"soon", 2s},  // not a delay at all
        {"", 2s},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        Harness fresh;
        fresh.recovery->main_response({target, 503, c.retry_after});
        fresh.recovery->committed(target);
        EXPECT_EQ(fresh.platform.next_timer_in(), c.delay) << c.retry_after;
    }
    ::testing::internal::GetCapturedStderr();
}

TEST(PageRecovery, RetryAfterReadsSecondsAndHttpDates) {
    const int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        std::string value;
        std::optional<std::chrono::seconds> delay;
    };
    const Case cases[] = {
        {"120", 120s},
        {"0", 0s},
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
        {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},  // in the past
        {"Mon, 07 Nov 1994 08:49:37 GMT", 86400s},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // obsolete forms are not taken
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::parse_retry_after(c.value, now), c.delay) << c.value;
}

TEST(PageRecovery, OtherFailuresAreLeftToTheEngine) {
    Harness h;
    const LoadFailure ignored[] = {
        {"https://app.velmora.chat/", LoadFailureKind::cancelled, "Load request cancelled"},
        {"https://app.velmora.chat/", LoadFailureKind::other, "Cannot show content"},
        {"https://elsewhere.test/", LoadFailureKind::network, "Connection refused"},
        {"http://app.velmora.chat/", LoadFailureKind::network, "Connection refused"},
        {"velmora://localhost/index.html", LoadFailureKind::network, "not found"},
    };
    for (const auto& f : ignored) EXPECT_FALSE(h.recovery->load_failed(f)) << f.url;
    h.platform.advance(600s);
    EXPECT_EQ(h.loads(), 0u);
}

TEST(PageRecovery, ADeadProcessWhileOfflineRetriesTheServiceNotOurPage) {
    Harness h;
    const std::string target = "https://www.velmora.chat/x";
    h.recovery->load_failed({target, LoadFailureKind::network, "Connection refused"});
    h.platform.advance(0ms);
    ::testing::internal::CaptureStderr();
    h.recovery->process_gone(PageGoneReason::crashed);
    ::testing::internal::GetCapturedStderr();
    h.platform.advance(0ms);
    EXPECT_EQ(h.view.loads.back(), target);
    h.platform.advance(120s);  // the old retry is gone; nothing else loads
    EXPECT_EQ(h.loads(), 2u);
}

// The page's state travels as JSON the page reads as data; markup, quotes, line breaks and
// text that is not UTF-8 stay text, and the engine's error text is cut short.
TEST(PageRecovery, TheUnreachablePageStateIsJson) {
    app::UnreachablePage page{LoadFailureKind::network, "app.velmora.chat",
                              "<img src=x onerror=alert(1)>\"'\n\xc3\xa9\xff",
                              "https://app.velmora.chat/a?b=c&d=e#f", 4};
    auto state = nlohmann::json::parse(app::unreachable_page_json(page));
    EXPECT_EQ(state["kind"], "network");
    EXPECT_EQ(state["host"], "app.velmora.chat");
    EXPECT_EQ(state["error"], "<img src=x onerror=alert(1)>\"'\n\xc3\xa9\xef\xbf\xbd");
    EXPECT_EQ(state["retry"], 4);
    EXPECT_EQ(state["url"], "https://app.velmora.chat/a?b=c&d=e#f");
    page.kind = LoadFailureKind::tls;
    page.error = std::string(5000, 'x');
    state = nlohmann::json::parse(app::unreachable_page_json(page));
    EXPECT_EQ(state["kind"], "tls");
    EXPECT_EQ(state["error"], std::string(400, 'x'));
    EXPECT_EQ(app::unreachable_page_url(kLocal), "velmora://localhost/unreachable.html");
}
