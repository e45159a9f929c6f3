#include "platform/notification_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace velmora::platform;
using namespace std::chrono_literals;

namespace {

using Ledger = NotificationLedger;
using Step = Ledger::CloseStep;
constexpr const char* kServer = ":1.7";

// The notifier's side of the ledger: posts, answers from the server, and what each
// notification's owner heard.
struct LedgerHarness {
    Ledger ledger;
    Ledger::Clock::time_point now{};
    std::map<NotificationId, std::vector<NotificationResponse>> heard;

    explicit LedgerHarness(std::size_t limit = Ledger::kDefaultLimit,
                           NotificationBurst burst = NotificationBurst())
        : ledger(limit, burst) {
        ledger.server_appeared(kServer);
    }

    // Posts notification `id` (as post() and the capabilities' answer would) and returns
    // what goes on the bus now. Its owner listens unless `listens` is false.
    std::optional<Ledger::Send> post(NotificationId id, std::string key = "", bool listens = true) {
        Ledger::Outgoing outgoing;
        outgoing.id = id;
        outgoing.request.title = "message " + std::to_string(id);
        outgoing.request.replace_key = std::move(key);
        if (listens)
            outgoing.on_response = [this, id](const NotificationResponse& r) {
                heard[id].push_back(r);
            };
        ledger.admit(outgoing);
        now += 1s;  // never a burst unless a test makes one
        return ledger.dispatch(std::move(outgoing), now);
    }

    // The server's answer to `send`: its id there, 0 for a refusal.
    Ledger::Answer answer(const Ledger::Send& send, std::uint32_t server_id,
                          const char* server = kServer) {
        return ledger.answered(send.outgoing.id, send.sequence, server, server_id);
    }

    // Posts and has the server show it as `server_id`.
    void show(NotificationId id, std::uint32_t server_id, std::string key = "") {
        auto send = post(id, std::move(key));
        ASSERT_TRUE(send);
        auto answer = this->answer(*send, server_id);
        EXPECT_FALSE(answer.withdraw);
        EXPECT_TRUE(answer.sends.empty());
        ASSERT_TRUE(ledger.shows(kServer, server_id));
    }

    // The user clicks the body of the server's notification `server_id`.
    bool click(std::uint32_t server_id, const char* server = kServer) {
        auto invoked = ledger.invoked(server, server_id, "default");
        if (!invoked) return false;
        if (invoked->callback) invoked->callback(invoked->response);
        return true;
    }
};

std::vector<NotificationId> ids_of(const std::vector<Ledger::Send>& sends) {
    std::vector<NotificationId> ids;
    for (const auto& s : sends) ids.push_back(s.outgoing.id);
    return ids;
}

}  // namespace

TEST(NotificationLedger, ATagReusedWhileTheEarlierIdIsOnItsWayWaitsForItAndTakesItsPlace) {
    struct Case {
        int later;               // more notifications of the tag before the first's id is in
        std::uint32_t first_id;  // what the server answers for the first (0: refused)
    };
    const std::vector<Case> cases{{1, 41}, {1, 0}, {2, 41}, {2, 0}, {4, 41}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.later << " later, first id " << c.first_id);
        LedgerHarness h;
        auto first = h.post(1, "chat");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->replaces_id, 0u);
        // Nothing more goes out before the id is in, and only the newest keeps its turn.
        const NotificationId newest = 1 + c.later;
        for (NotificationId id = 2; id <= newest; ++id) EXPECT_FALSE(h.post(id, "chat"));
        for (NotificationId id = 2; id < newest; ++id) EXPECT_FALSE(h.ledger.tracks(id));

        // The newest goes out in the first one's place, or fresh when the server refused it.
        auto answer = h.answer(*first, c.first_id);
        EXPECT_FALSE(answer.withdraw);
        ASSERT_EQ(ids_of(answer.sends), std::vector<NotificationId>{newest});
        EXPECT_EQ(answer.sends[0].replaces_id, c.first_id);
        EXPECT_FALSE(h.ledger.tracks(1));

        // The server keeps the id of what it replaced: a click there reaches the newest only,
        // and nothing else of the tag is left to answer or withdraw.
        const std::uint32_t shown_id = c.first_id ? c.first_id : 42;
        EXPECT_TRUE(h.answer(answer.sends[0], shown_id).sends.empty());
        EXPECT_TRUE(h.click(shown_id));
        for (NotificationId id = 1; id <= newest; ++id)
            EXPECT_EQ(h.heard[id].size(), id == newest ? 1u : 0u) << id;
        EXPECT_EQ(h.ledger.tracked(), 0u);
    }
}

TEST(NotificationLedger, ATagReplacesTheShownOneInPlaceButNeverAnIdOfAnotherServer) {
    LedgerHarness h;
    h.show(1, 7, "chat");
    auto second = h.post(2, "chat");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->replaces_id, 7u);
    EXPECT_FALSE(h.ledger.tracks(1));
    h.answer(*second, 7);
    EXPECT_TRUE(h.click(7));
    EXPECT_EQ(h.heard[2].size(), 1u);
    EXPECT_TRUE(h.heard[1].empty());

    // Another tag is another notification.
    h.show(3, 8, "other");
    auto fourth = h.post(4, "chat");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->replaces_id, 0u);

    // A restarted server hands ids out again: the one shown by the old server is not
    // replaced, and a new notification goes out.
    LedgerHarness r;
    r.show(1, 7, "chat");
    EXPECT_FALSE(r.ledger.server_appeared(kServer));  // the same server is no news
    EXPECT_TRUE(r.ledger.server_appeared(":1.9"));
    auto after = r.post(2, "chat");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->replaces_id, 0u);
    EXPECT_FALSE(r.click(7, ":1.9"));
}

TEST(NotificationLedger, CloseWaitsAGraceForATaggedOneAndWithdrawsWhatTheServerShows) {
    enum class Stage { admitted, sent, shown };
    struct Case {
        const char* what;
        std::string key;
        Stage stage;
        bool after_grace;
        Step step;             // what close() asks of the notifier
        bool withdrawn_later;  // the server's answer then withdraws it
    };
    const std::vector<Case> cases{
        {"tagged, shown: a grace first", "chat", Stage::shown, false, Step::wait_grace, false},
        {"tagged, shown, grace over", "chat", Stage::shown, true, Step::withdraw, false},
        {"untagged, shown: at once", "", Stage::shown, false, Step::withdraw, false},
        {"id on its way: once it comes", "", Stage::sent, false, Step::done, true},
        {"tagged, id on its way, grace over", "chat", Stage::sent, true, Step::done, true},
        {"not sent yet: never sent", "", Stage::admitted, false, Step::done, false},
    };
    for (const auto& c : cases) {
        LedgerHarness h;
        std::optional<Ledger::Send> send;
        if (c.stage == Stage::admitted) {
            Ledger::Outgoing outgoing;
            outgoing.id = 1;
            outgoing.request.replace_key = c.key;
            h.ledger.admit(outgoing);
            const auto closing = h.ledger.close(1, c.after_grace);
            EXPECT_EQ(closing.step, c.step) << c.what;
            // The capabilities come: it is dropped instead of sent.
            EXPECT_FALSE(h.ledger.dispatch(std::move(outgoing), h.now)) << c.what;
            EXPECT_FALSE(h.ledger.tracks(1)) << c.what;
            continue;
        }
        send = h.post(1, c.key);
        ASSERT_TRUE(send) << c.what;
        if (c.stage == Stage::shown) h.answer(*send, 7);
        const auto closing = h.ledger.close(1, c.after_grace);
        EXPECT_EQ(closing.step, c.step) << c.what;
        if (c.step == Step::withdraw) {
            EXPECT_EQ(closing.shown, (Ledger::ServerKey{kServer, 7})) << c.what;
        }
        if (c.stage == Stage::sent) {
            auto answer = h.answer(*send, 7);
            ASSERT_EQ(answer.withdraw.has_value(), c.withdrawn_later) << c.what;
            if (answer.withdraw) {
                EXPECT_EQ(*answer.withdraw, (Ledger::ServerKey{kServer, 7})) << c.what;
            }
        }
        // The owner of a closed notification hears nothing of it, whatever the server says.
        h.click(7);
        EXPECT_TRUE(h.heard[1].empty()) << c.what;
        if (c.step != Step::wait_grace) {
            EXPECT_FALSE(h.ledger.tracks(1)) << c.what;
        }
    }
}

TEST(NotificationLedger, ASuccessorWithinTheGraceTakesThePlaceOfTheClosedOne) {
    LedgerHarness h;
    h.show(1, 7, "chat");
    // The engine withdraws the old one just before it shows the next of the same tag.
    EXPECT_EQ(h.ledger.close(1, false).step, Step::wait_grace);
    auto next = h.post(2, "chat");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->replaces_id, 7u);
    // The grace ends: nothing is left of the old one to withdraw.
    EXPECT_EQ(h.ledger.close(1, true).step, Step::done);
    h.answer(*next, 7);
    EXPECT_TRUE(h.ledger.shows(kServer, 7));
}

TEST(NotificationLedger, PastTheLimitTheOldestIsForgottenAndItsAnswerDropped) {
    LedgerHarness h(3);
    std::vector<Ledger::Send> sends;
    for (NotificationId id = 1; id <= 4; ++id) sends.push_back(*h.post(id));
    EXPECT_EQ(h.ledger.tracked(), 3u);
    EXPECT_FALSE(h.ledger.tracks(1));
    // The forgotten one's answer keeps nothing and withdraws nothing.
    auto answer = h.answer(sends[0], 11);
    EXPECT_FALSE(answer.withdraw);
    EXPECT_FALSE(h.ledger.shows(kServer, 11));
    EXPECT_FALSE(h.click(11));
    for (std::size_t i = 1; i < sends.size(); ++i) h.answer(sends[i], 11 + i);
    EXPECT_TRUE(h.click(12));
    EXPECT_EQ(h.heard[2].size(), 1u);
    EXPECT_TRUE(h.heard[1].empty());
}

TEST(NotificationLedger, PastABurstTheNewestWaitsForTheLastIdAndReplacesIt) {
    LedgerHarness h(Ledger::kDefaultLimit, NotificationBurst(2, 10s));
    auto at_once = [&](NotificationId id) {
        Ledger::Outgoing outgoing;
        outgoing.id = id;
        outgoing.on_response = [&h, id](const NotificationResponse& r) {
            h.heard[id].push_back(r);
        };
        h.ledger.admit(outgoing);
        return h.ledger.dispatch(std::move(outgoing), h.now);
    };
    auto first = at_once(1);
    auto second = at_once(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->replaces_id, 0u);
    // Past the burst with the last id still on its way: held, the newest only.
    EXPECT_FALSE(at_once(3));
    EXPECT_FALSE(at_once(4));
    EXPECT_FALSE(h.ledger.tracks(3));
    // An earlier answer is not the last one's.
    EXPECT_TRUE(h.answer(*first, 21).sends.empty());
    auto answer = h.answer(*second, 22);
    ASSERT_EQ(ids_of(answer.sends), std::vector<NotificationId>{4});
    EXPECT_EQ(answer.sends[0].replaces_id, 22u);
    // With the last id known, the next one replaces it at once.
    h.answer(answer.sends[0], 22);
    auto fifth = at_once(5);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->replaces_id, 22u);
    // A server that leaves takes that id with it.
    h.answer(*fifth, 22);
    h.ledger.server_vanished();
    h.ledger.server_appeared(":1.9");
    auto sixth = at_once(6);
    ASSERT_TRUE(sixth);
    EXPECT_EQ(sixth->replaces_id, 0u);
}

TEST(NotificationLedger, EachShownNotificationAnswersOnceWithItsOwnToken) {
    struct Case {
        const char* action;
        NotificationResponse::Kind kind;
        std::string action_id;
    };
    const std::vector<Case> cases{
        {"default", NotificationResponse::Kind::clicked, ""},
        {"reply", NotificationResponse::Kind::action, "reply"},
    };
    for (const auto& c : cases) {
        LedgerHarness h;
        h.show(1, 7);
        h.show(2, 8);
        // Tokens are kept only for notifications of ours, of the server that shows them.
        h.ledger.activation_token(kServer, 7, "token-7");
        h.ledger.activation_token(":1.9", 8, "not-for-us");
        h.ledger.activation_token(kServer, 99, "unknown");
        EXPECT_EQ(h.ledger.tokens_held(), 1u);
        auto invoked = h.ledger.invoked(kServer, 7, c.action);
        ASSERT_TRUE(invoked) << c.action;
        EXPECT_EQ(invoked->response.kind, c.kind);
        EXPECT_EQ(invoked->response.action_id, c.action_id);
        EXPECT_EQ(invoked->response.activation_token, "token-7");
        ASSERT_TRUE(invoked->callback);
        // Whatever the server sends afterwards is no answer.
        EXPECT_FALSE(h.ledger.invoked(kServer, 7, c.action)) << c.action;
        EXPECT_FALSE(h.ledger.closed(kServer, 7)) << c.action;
        // Another server's click on the same id is not ours; the other one's has no token.
        EXPECT_FALSE(h.ledger.invoked(":1.9", 8, c.action)) << c.action;
        auto other = h.ledger.invoked(kServer, 8, c.action);
        ASSERT_TRUE(other) << c.action;
        EXPECT_EQ(other->response.activation_token, "");
        EXPECT_EQ(h.ledger.tokens_held(), 0u);
    }
}

TEST(NotificationLedger, AServerThatLeavesClosesWhatItShowedAndNothingElse) {
    LedgerHarness h;
    h.show(1, 7);
    h.show(2, 8, "chat");
    auto on_its_way = h.post(3);
    ASSERT_TRUE(on_its_way);
    auto gone = h.ledger.server_vanished();
    EXPECT_EQ(gone.size(), 2u);
    EXPECT_EQ(h.ledger.server_owner(), "");
    EXPECT_TRUE(h.ledger.tracks(3));
    EXPECT_FALSE(h.ledger.shows(kServer, 7));
    // The server closing one that is ours: its owner hears "closed".
    LedgerHarness c;
    c.show(1, 7);
    auto callback = c.ledger.closed(kServer, 7);
    ASSERT_TRUE(callback && *callback);
    EXPECT_FALSE(c.ledger.closed(kServer, 7));
}

TEST(NotificationLedger, AShownNotificationNobodyCanReachIsNotKept) {
    struct Case {
        const char* what;
        std::string key;
        bool listens;
        bool kept;
    };
    const std::vector<Case> cases{
        {"no listener, no tag", "", false, false},
        {"no listener, a tag to replace it by", "chat", false, true},
        {"a listener", "", true, true},
    };
    for (const auto& c : cases) {
        LedgerHarness h;
        auto send = h.post(1, c.key, c.listens);
        ASSERT_TRUE(send);
        h.answer(*send, 7);
        EXPECT_EQ(h.ledger.tracks(1), c.kept) << c.what;
        EXPECT_EQ(h.ledger.shows(kServer, 7), c.kept) << c.what;
    }
}
