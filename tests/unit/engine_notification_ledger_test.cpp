#include "platform/engine_notification_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace velmora::platform;
using namespace std::chrono_literals;

namespace {

using Ledger = EngineNotificationLedger;
const Ledger::Clock::time_point t0{};
constexpr const char* kServer = ":1.7";

// The engine's Notify with `serial` went out and `server` answered it with `id`.
bool learn(Ledger& ledger, std::uint32_t serial, std::uint32_t id, const char* server = kServer,
           Ledger::Clock::time_point at = t0) {
    ledger.notify_sent(serial, at);
    return ledger.notify_answered(serial, server, id);
}

std::vector<std::uint32_t> shown_ids(const Ledger& ledger, std::uint32_t up_to,
                                     const char* server = kServer) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= up_to; ++id)
        if (ledger.shows(server, id)) ids.push_back(id);
    return ids;
}

}  // namespace

TEST(EngineNotificationLedger, RefusedCallsAreForgottenSoLaterOnesAreStillLearnt) {
    Ledger ledger;
    std::uint32_t serial = 1;
    for (int i = 0; i < 1000; ++i, ++serial) {
        ledger.notify_sent(serial, t0);
        EXPECT_TRUE(ledger.notify_failed(serial));
    }
    EXPECT_EQ(ledger.awaited(), 0u);
    EXPECT_TRUE(learn(ledger, serial, 42));
    EXPECT_TRUE(ledger.shows(kServer, 42));
    // A reply to a call no longer awaited teaches nothing.
    EXPECT_FALSE(ledger.notify_answered(3, kServer, 43));
    EXPECT_FALSE(ledger.shows(kServer, 43));
}

TEST(EngineNotificationLedger, UnansweredCallsMakeWayForNewOnesOldestFirst) {
    Ledger ledger(4);
    for (std::uint32_t serial = 1; serial <= 10; ++serial) ledger.notify_sent(serial, t0);
    EXPECT_EQ(ledger.awaited(), 4u);
    EXPECT_TRUE(learn(ledger, 11, 5));
    EXPECT_TRUE(ledger.shows(kServer, 5));
    // The oldest went first: 7 (sent before 11 pushed it out) is gone, 8 is still awaited.
    EXPECT_FALSE(ledger.notify_answered(7, kServer, 6));
    EXPECT_TRUE(ledger.notify_answered(8, kServer, 6));
}

TEST(EngineNotificationLedger, CallsUnansweredPastTheReplyWaitAreForgotten) {
    Ledger ledger(256, 30s);
    ledger.notify_sent(1, t0);
    ledger.notify_sent(2, t0 + 10s);
    ledger.notify_sent(3, t0 + 30s);  // exactly the wait: 1 may still be answered
    EXPECT_EQ(ledger.awaited(), 3u);
    ledger.notify_sent(4, t0 + 31s);
    EXPECT_EQ(ledger.awaited(), 3u);
    EXPECT_FALSE(ledger.notify_answered(1, kServer, 1));
    EXPECT_TRUE(ledger.notify_answered(2, kServer, 2));
    EXPECT_EQ(shown_ids(ledger, 4), (std::vector<std::uint32_t>{2}));
}

TEST(EngineNotificationLedger, PastTheLimitTheOldestNotificationIsForgottenNotTheSmallestId) {
    Ledger ledger(3);
    learn(ledger, 1, 9);
    learn(ledger, 2, 5);
    learn(ledger, 3, 7);
    learn(ledger, 4, 1);
    EXPECT_EQ(shown_ids(ledger, 10), (std::vector<std::uint32_t>{1, 5, 7}));
    // A replacement answers with the id it replaced, which becomes the newest: 7 goes next.
    learn(ledger, 5, 5);
    learn(ledger, 6, 2);
    EXPECT_EQ(shown_ids(ledger, 10), (std::vector<std::uint32_t>{1, 2, 5}));
    EXPECT_EQ(ledger.shown(), 3u);
}

TEST(EngineNotificationLedger, ClicksCarryTheTokenSentForThatNotificationOnce) {
    Ledger ledger;
    learn(ledger, 1, 4);
    ledger.activation_token(kServer, 4, "token-4");
    ledger.activation_token(kServer, 5, "not ours");     // another program's notification
    ledger.activation_token(":1.8", 4, "other server");  // the same id from someone else
    EXPECT_EQ(ledger.clicked(":1.8", 4), std::nullopt);
    EXPECT_EQ(ledger.clicked(kServer, 5), std::nullopt);
    EXPECT_EQ(ledger.clicked(kServer, 4), "token-4");
    EXPECT_EQ(ledger.clicked(kServer, 4), "");  // still ours, the token used up
    ledger.closed(kServer, 4);
    EXPECT_EQ(ledger.clicked(kServer, 4), std::nullopt);
    EXPECT_EQ(ledger.shown(), 0u);
}

TEST(EngineNotificationLedger, AServerThatLeavesTakesItsNotificationsWithIt) {
    struct Case {
        const char* how;
        void (*leave)(Ledger&);
    };
    const std::vector<Case> cases{
        {"the name released", [](Ledger& l) { l.owner_changed(kServer, ""); }},
        {"the name taken over", [](Ledger& l) { l.owner_changed(kServer, ":1.9"); }},
        {"another owner told by GetNameOwner",
         [](Ledger& l) {
             l.owner_asked(70);
             EXPECT_TRUE(l.owner_told(70, ":1.9"));
         }},
    };
    for (const auto& c : cases) {
        Ledger ledger;
        ledger.owner_changed("", kServer);
        learn(ledger, 1, 1);
        learn(ledger, 2, 2);
        ledger.activation_token(kServer, 2, "token");
        c.leave(ledger);
        EXPECT_EQ(ledger.shown(), 0u) << c.how;
        EXPECT_EQ(ledger.clicked(kServer, 2), std::nullopt) << c.how;
        // A restarted server hands out the same ids again: they are not the engine's.
        learn(ledger, 3, 1, ":1.9");
        EXPECT_TRUE(ledger.shows(":1.9", 1)) << c.how;
        EXPECT_FALSE(ledger.shows(kServer, 1)) << c.how;
    }
}

TEST(EngineNotificationLedger, OnlyCallsToTheServerByItsNameOrItsOwnerAreTheEngines) {
    Ledger ledger;
    EXPECT_TRUE(ledger.reaches_server("org.freedesktop.Notifications"));
    EXPECT_FALSE(ledger.reaches_server(kServer));  // no owner known yet
    ledger.owner_asked(10);
    EXPECT_FALSE(ledger.owner_told(11, ":1.66"));  // an answer to another question
    EXPECT_TRUE(ledger.owner_told(10, kServer));
    EXPECT_EQ(ledger.owner(), kServer);
    struct Case {
        const char* destination;
        bool reaches;
    };
    const std::vector<Case> cases{
        {"org.freedesktop.Notifications", true},
        {kServer, true},
        {":1.8", false},
        {"org.freedesktop.portal.Desktop", false},
        {"org.freedesktop.Notifications.x", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ledger.reaches_server(c.destination), c.reaches) << c.destination;
    // GetNameOwner's error: the name has no owner now.
    ledger.owner_asked(12);
    EXPECT_TRUE(ledger.owner_told(12, ""));
    EXPECT_FALSE(ledger.reaches_server(kServer));
    EXPECT_FALSE(ledger.reaches_server(""));
}

TEST(EngineNotificationLedger, BodiesAreEscapedUntilTheCurrentServerSaidItRendersNoMarkup) {
    Ledger ledger;
    EXPECT_TRUE(ledger.escape_bodies());  // nobody asked yet
    ledger.owner_changed("", ":1.5");
    EXPECT_TRUE(ledger.escape_bodies());
    ledger.server_answered(":1.5", false);
    EXPECT_FALSE(ledger.escape_bodies());

    // A restart: the old answer no longer counts, whatever the new server will say.
    ledger.owner_changed(":1.5", "");
    EXPECT_TRUE(ledger.escape_bodies());
    ledger.owner_changed("", ":1.6");
    EXPECT_TRUE(ledger.escape_bodies());
    ledger.server_answered(":1.5", false);  // the old one's answer, late
    EXPECT_TRUE(ledger.escape_bodies());
    ledger.server_answered(":1.6", true);
    EXPECT_TRUE(ledger.escape_bodies());

    ledger.owner_changed(":1.6", ":1.7");
    ledger.server_answered(":1.7", false);
    EXPECT_FALSE(ledger.escape_bodies());
    ledger.server_answered(":1.7", true);  // asked again, a different answer
    EXPECT_TRUE(ledger.escape_bodies());
    ledger.server_answered("", false);  // said by nobody
    EXPECT_TRUE(ledger.escape_bodies());
}
