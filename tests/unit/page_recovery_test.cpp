#include "app/page_recovery.h"

#include <gtest/gtest.h>

#include <chrono>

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
        const std::string& page = h.view.loads.back();
        EXPECT_EQ(page,
                  app::unreachable_page_url(kLocal, {LoadFailureKind::network, "app.velmora.chat",
                                                     failure.message, target, expected_delay}));
        h.platform.advance(std::chrono::seconds(expected_delay) - 1ms);
        EXPECT_EQ(h.loads(), before + 1) << expected_delay;
        h.platform.advance(1ms);
        ASSERT_EQ(h.loads(), before + 2);
        EXPECT_EQ(h.view.loads.back(), target);
    }
    // The service answers: the next outage starts again from the first delay.
    h.commit_last();
    EXPECT_FALSE(h.platform.next_timer_in());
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

TEST(PageRecovery, ACertificateProblemIsShownAndNeverRetriedByItself) {
    Harness h;
    const std::string target = "https://app.velmora.chat/";
    ASSERT_TRUE(h.recovery->load_failed(
        {target, LoadFailureKind::tls, "the certificate is not signed by a trusted authority"}));
    h.platform.advance(0ms);
    ASSERT_EQ(h.loads(), 1u);
    EXPECT_NE(h.view.loads[0].find("unreachable.html?kind=tls&"), std::string::npos);
    EXPECT_NE(h.view.loads[0].find("&retry=-1&"), std::string::npos);
    h.recovery->network_changed(true);
    h.platform.advance(3600s);
    EXPECT_EQ(h.loads(), 1u);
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

TEST(PageRecovery, TheUnreachablePageUrlEncodesEveryValue) {
    app::UnreachablePage page{LoadFailureKind::network, "app.velmora.chat",
                              "<img src=x onerror=alert(1)>&kind=tls#\"'\n\xc3\xa9",
                              "https://app.velmora.chat/a?b=c&d=e#f", 4};
    EXPECT_EQ(app::unreachable_page_url(kLocal, page),
              "velmora://localhost/unreachable.html?kind=network&host=app.velmora.chat"
              "&error=%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%26kind%3Dtls%23%22%27%0A%C3%A9"
              "&retry=4&url=https%3A%2F%2Fapp.velmora.chat%2Fa%3Fb%3Dc%26d%3De%23f");
    page.error = std::string(5000, 'x');
    auto url = app::unreachable_page_url(kLocal, page);
    EXPECT_EQ(url.find(std::string(401, 'x')), std::string::npos);
    EXPECT_NE(url.find(std::string(400, 'x')), std::string::npos);
}
