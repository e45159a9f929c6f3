/*
 * Exercises the notification service through its command interface, with a fake platform that
 * records what would reach the desktop. A test sends JSON commands through the fixture, inspects
 * the recorded requests, then plays the desktop's part by invoking a recorded callback with a
 * response. What the page would hear arrives through a shared channel sink and is collected under
 * a mutex. Listeners must be registered before a notification is posted for it to carry a
 * callback, unless the service was built with a body click handler. Further tests call the parsing
 * and origin functions directly, and the last ones feed in notifications raised by the web engine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/permission_check.h"
#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "platform/notification_text.h"
#include "services/notification/notification_data.h"
#include "services/notification/notification_service.h"

using namespace velmora;
using nlohmann::json;
using velmora::testing::FakePlatform;

namespace {

// One message the service sent to the page, with the channel it went to, so tests can check both
// the recipient and the order of delivery.
struct SentMessage {
    uint64_t channel;
    json message;
};

// Builds a fresh app with a single notification service for each test. The page is simulated by
// channels that share one sink and one "page gone" flag.
class NotificationServiceTest : public ::testing::Test {
protected:
    // Reads with_click_handler_ to choose the service's constructor, so a derived fixture has to
    // set that flag before calling this. A failed ASSERT here keeps the test body from running, so
    // bodies may use service_ without a null check.
    void SetUp() override {
        auto platform = std::make_unique<FakePlatform>();
        // The raw pointer has to be taken before the move on the next line, which leaves the
        // unique_ptr empty.
        platform_ = platform.get();
        framework::AppBuilder builder(std::move(platform));
        if (with_click_handler_) {
            builder.service(std::make_unique<services::NotificationService>(
                [this](framework::App&, const std::string& token) { body_clicks_.push_back(token); }));
        } else {
            builder.service(std::make_unique<services::NotificationService>());
        }
        auto config = std::make_shared<config::AppConfig>();
        config->web_service = config::derive_addresses("velmora.test");
        auto built = builder.build(config, 0, nullptr);
        ASSERT_TRUE(built.ok());
        app_ = std::move(built.value());
        service_ = app_->service<services::NotificationService>("notification");
        ASSERT_NE(service_, nullptr);
        // Every channel made by call() delivers here. The lock lets a message be recorded from
        // whichever thread runs the delivery.
        sink_ = std::make_shared<const framework::ChannelSink>([this](uint64_t id, const json& m) {
            std::lock_guard lock(sent_mutex_);
            sent_.push_back({id, m});
        });
    }

    // Returns nullopt when the service does not own the command; otherwise the result holds either
    // the answer or the error text. The channel factory reads page_gone_ when it is invoked, so a
    // listener is tied to whichever page flag is current at registration, and replacing the flag
    // later does not move it to the new page.
    std::optional<framework::CommandResult> call(const std::string& command, const json& args) {
        framework::CommandCall c{command, args, "main",
                                 [this](uint64_t id) { return framework::PageChannel(id, sink_, page_gone_); }};
        return service_->handle_command(*app_, c);
    }
    // Calls a command that must succeed with null.
    void ok(const std::string& command, const json& args) {
        // ASSERT failures return from this helper only, not from the calling test, which therefore
        // continues after a failed command.
        auto result = call(command, args);
        ASSERT_TRUE(result.has_value()) << command;
        ASSERT_TRUE(result->ok()) << command << ": " << result->value();
        EXPECT_EQ(result->value(), nullptr) << command;
    }
    // Registers a channel as a listener. Only the event "actionPerformed" makes the service wait
    // for responses; other event names are accepted but do not count for that.
    void listen(uint64_t channel, const std::string& event = "actionPerformed") {
        ok("register_listener", {{"event", event}, {"handler", {{"__velmoraChannel", channel}}}});
    }
    // Gives direct access to the fake's vector, so references to its elements should be taken
    // after the last notify: a further post may reallocate the storage.
    std::vector<velmora::testing::FakeNotifier::Posted>& posted() { return platform_->notifier_.posted; }
    // Returns a copy made under the lock, so callers can walk the messages while others are still
    // being recorded.
    std::vector<SentMessage> sent() {
        std::lock_guard lock(sent_mutex_);
        return sent_;
    }

    // A list holding one action type, "chat", with three actions. The second has an extra
    // "destructive" key, which registration has to tolerate.
    const json three_actions_ = json::array({{{"id", "chat"},
                                              {"actions",
                                               {{{"id", "reply"}, {"title", "Reply"}},
                                                {{"id", "mark-read"}, {"title", "Mark as read"}, {"destructive", false}},
                                                {{"id", "mute"}, {"title", "Mute"}}}}}});

    // Takes effect only if set before NotificationServiceTest::SetUp runs.
    bool with_click_handler_ = false;
    std::vector<std::string> body_clicks_;  // activation tokens, one per body click
    // Not owned: the object was handed to the app builder in SetUp.
    FakePlatform* platform_ = nullptr;
    std::unique_ptr<framework::App> app_;
    // Not owned: it points at the service held by app_.
    services::NotificationService* service_ = nullptr;
    std::shared_ptr<const framework::ChannelSink> sink_;
    // The page that the calls come from; set to end it.
    std::shared_ptr<framework::PageGone> page_gone_ = std::make_shared<framework::PageGone>(false);
    // Guards sent_, which the sink appends to and tests read or clear.
    std::mutex sent_mutex_;
    std::vector<SentMessage> sent_;
};

using Kind = platform::NotificationResponse::Kind;

}  // namespace

// Fixes the answer of each command for valid arguments. Note that request_permission answers with
// a string while is_permission_granted answers with a boolean.
TEST_F(NotificationServiceTest, AnswersEachOfItsCommands) {
    struct Case {
        std::string command;
        json args;
        json answer;
    };
    // The rows run in order against one service, so remove_listener finds channel 3 registered by
    // the row before it. remove_active is accepted both with no list and with a list of ids.
    const std::vector<Case> cases{
        {"notify", {{"options", {{"title", "Hi"}}}}, nullptr},
        {"request_permission", json::object(), "granted"},
        {"is_permission_granted", json::object(), true},
        {"register_action_types", {{"types", json::array()}}, nullptr},
        {"remove_active", json::object(), nullptr},
        {"remove_active", {{"notifications", {{{"id", 4}}}}}, nullptr},
        {"register_listener", {{"event", "actionPerformed"}, {"handler", {{"__velmoraChannel", 3u}}}}, nullptr},
        {"remove_listener", {{"event", "actionPerformed"}, {"channelId", 3u}}, nullptr},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_TRUE(result.has_value()) << c.command;
        EXPECT_TRUE(result->ok()) << c.command;
        EXPECT_EQ(result->value(), c.answer) << c.command;
    }
}

TEST_F(NotificationServiceTest, LeavesOtherCommandsToTheBridgeAsUnknown) {
    for (const char* command : {"cancel", "batch", "check_permissions", "create_channel", "delete_channel",
                                "get_active", "get_pending", "list_channels", "permission_state", "show",
                                "Notify", ""}) {
        // An empty optional, rather than an error result, is what marks a command as not belonging
        // to this service. "Notify" shows that names are matched with their case, and "" that an
        // empty name matches nothing.
        EXPECT_FALSE(call(command, json::object()).has_value()) << command;
    }
    EXPECT_TRUE(posted().empty());
}

// Bad arguments give a result that holds an error, never an empty optional, which would mean an
// unknown command. The texts are compared in full, so changing the wording of any message breaks
// this test.
TEST_F(NotificationServiceTest, RejectsMissingAndMalformedArgumentsWithThePagesText) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // Covers an absent key, a value of the wrong type and a fault nested inside the value. Nested
    // faults are still reported under the top-level key, as with a missing action title reported
    // for `types`. Integers are quoted in the message, strings are not.
    const std::vector<Case> cases{
        {"notify", json::object(), "command notify missing required key options"},
        {"notify", {{"options", "Hi"}},
         "invalid args `options` for command `notify`: invalid type: string, expected a map"},
        {"notify", {{"options", {{"title", 5}}}},
         "invalid args `options` for command `notify`: invalid type: integer `5`, expected a string"},
        {"notify", {{"options", {{"id", "seven"}}}},
         "invalid args `options` for command `notify`: invalid type: string, expected an integer"},
        {"register_action_types", json::object(), "command register_action_types missing required key types"},
        {"register_action_types", {{"types", {{{"actions", json::array()}}}}},
         "invalid args `types` for command `register_action_types`: missing field `id`"},
        {"register_action_types", {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}}}}}}}},
         "invalid args `types` for command `register_action_types`: missing field `title`"},
        {"register_action_types", {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", "A"}, {"input", "no"}}}}}}}},
         "invalid args `types` for command `register_action_types`: invalid type: string, expected a boolean"},
        {"remove_active", {{"notifications", 1}},
         "invalid args `notifications` for command `remove_active`: invalid type: integer `1`, expected a sequence"},
        {"register_listener", {{"handler", {{"__velmoraChannel", 1u}}}},
         "command register_listener missing required key event"},
        {"register_listener", {{"event", "actionPerformed"}}, "command register_listener missing required key handler"},
        {"register_listener", {{"event", "actionPerformed"}, {"handler", 1}},
         "invalid args `handler` for command `register_listener`: expected a channel"},
        {"remove_listener", {{"event", "actionPerformed"}}, "command remove_listener missing required key channelId"},
        {"remove_listener", {{"event", "actionPerformed"}, {"channelId", "1"}},
         "invalid args `channelId` for command `remove_listener`: invalid type: string, expected an unsigned integer"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_TRUE(result.has_value()) << c.command;
        EXPECT_FALSE(result->ok()) << c.command << " " << c.args;
        EXPECT_EQ(result->value(), c.error);
    }
    // Four of the rows are notify calls, and a rejected one must not leave a notification behind.
    EXPECT_TRUE(posted().empty());
}

TEST_F(NotificationServiceTest, PostsTitleBodyAndIdentityWithProductNameAsTitleWhenAbsent) {
    ok("notify", {{"options", {{"title", "Hi"}}}});
    // The options name no title, so the product name takes its place. The schedule is not
    // honoured: the notification is posted at once in spite of its date.
    ok("notify", {{"options", {{"body", "Lunch?"}, {"schedule", {{"at", {{"date", "2030-01-01"}}}}}}}});
    ASSERT_EQ(posted().size(), 2u);
    // Taken after both notify calls, since posting again could move the vector's elements.
    const auto& first = posted()[0].request;
    EXPECT_EQ(first.title, "Hi");
    EXPECT_EQ(first.body, "");
    EXPECT_FALSE(first.sound.has_value());
    EXPECT_EQ(first.app_name, "Velmora");
    EXPECT_EQ(first.desktop_entry, "com.velmora.desktop");
    EXPECT_EQ(posted()[1].request.title, "Velmora");
    EXPECT_EQ(posted()[1].request.body, "Lunch?");
}

TEST_F(NotificationServiceTest, MapsTheDefaultSoundToTheFreedesktopName) {
    // Only the default sound's name is translated; other names pass through and null means no
    // sound. The last row is 1 + 200 + 40 + 16 = 257 bytes, as each é takes two. Its expected
    // result keeps six of the eight, 241 + 12 bytes, plus three for the ellipsis: 256 in all, with
    // no character split.
    const std::vector<std::pair<json, std::optional<std::string>>> cases{
        {"NSUserNotificationDefaultSoundName", "message-new-instant"},
        {"bell", "bell"},
        {nullptr, std::nullopt},
        // Capped like the texts, on a character.
        {std::string(5000, 's'), std::string(services::kMaxSoundNameBytes - 3, 's') + "\u2026"},
        {"s" + std::string(200, 'x') + std::string(40, ' ') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         "s" + std::string(200, 'x') + std::string(40, ' ') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},
    };
    for (const auto& [sound, expected] : cases) {
        ok("notify", {{"options", {{"title", "t"}, {"sound", sound}}}});
        EXPECT_EQ(posted().back().request.sound, expected) << sound;
    }
}

// A listener for another event does not count, so the notification is posted without a callback.
// Its action type is registered, but the buttons are left off too, as nobody would hear them.
TEST_F(NotificationServiceTest, PostsWithoutWaitingOrActionsWhenNoOneListensForActions) {
    ok("register_action_types", {{"types", three_actions_}});
    listen(8, "notification");
    ok("notify", {{"options", {{"title", "t"}, {"actionTypeId", "chat"}}}});
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_FALSE(posted()[0].callback);
    EXPECT_TRUE(posted()[0].request.actions.empty());
}

// Waiting depends on the listener alone and buttons depend on the type. An unknown or absent
// actionTypeId therefore still gets a callback, so that a tap can be reported, but carries no
// actions.
TEST_F(NotificationServiceTest, WaitsAndAttachesOnlyARegisteredTypesActionsWhenAListenerExists) {
    ok("register_action_types", {{"types", three_actions_}});
    listen(8);
    ok("notify", {{"options", {{"title", "t"}, {"actionTypeId", "chat"}}}});
    ok("notify", {{"options", {{"title", "t"}, {"actionTypeId", "unknown"}}}});
    ok("notify", {{"options", {{"title", "t"}}}});
    ASSERT_EQ(posted().size(), 3u);
    for (const auto& p : posted()) EXPECT_TRUE(p.callback);
    const auto& actions = posted()[0].request.actions;
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].id, "reply");
    EXPECT_EQ(actions[1].id, "mark-read");
    EXPECT_EQ(actions[1].title, "Mark as read");
    EXPECT_EQ(actions[2].id, "mute");
    EXPECT_TRUE(posted()[1].request.actions.empty());
    EXPECT_TRUE(posted()[2].request.actions.empty());
}

TEST_F(NotificationServiceTest, AnActionTypeOfOneActionGivesOneButtonThatReportsItsId) {
    // Built with json::array so that the outer level is a list of types even though it has only
    // one element.
    const json one = json::array(
        {{{"id", "invite"}, {"actions", {{{"id", "join"}, {"title", "Join the call"}}}}}});
    ok("register_action_types", {{"types", one}});
    listen(8);
    ok("notify", {{"options", {{"title", "Call"}, {"actionTypeId", "invite"}}}});
    ASSERT_EQ(posted().size(), 1u);
    const auto& actions = posted()[0].request.actions;
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].id, "join");
    EXPECT_EQ(actions[0].title, "Join the call");
    posted()[0].callback({Kind::action, "join"});
    auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message["actionId"], "join");
    // The key is present with a null value, so the page can read it without checking whether it
    // exists.
    EXPECT_EQ(messages[0].message["inputValue"], nullptr);
}

// Registration merges by type id and does not clear earlier types: "chat" goes from three actions
// to one, while "other" from the call in between stays as it was.
TEST_F(NotificationServiceTest, ALaterRegistrationReplacesATypeOfTheSameIdAndKeepsOthers) {
    ok("register_action_types", {{"types", three_actions_}});
    ok("register_action_types",
       {{"types", {{{"id", "other"}, {"actions", {{{"id", "x"}, {"title", "X"}}}}}}}});
    ok("register_action_types",
       {{"types", {{{"id", "chat"}, {"actions", {{{"id", "open"}, {"title", "Open"}}}}}}}});
    listen(1);
    ok("notify", {{"options", {{"actionTypeId", "chat"}}}});
    ok("notify", {{"options", {{"actionTypeId", "other"}}}});
    ASSERT_EQ(posted().size(), 2u);
    ASSERT_EQ(posted()[0].request.actions.size(), 1u);
    EXPECT_EQ(posted()[0].request.actions[0].id, "open");
    ASSERT_EQ(posted()[1].request.actions.size(), 1u);
    EXPECT_EQ(posted()[1].request.actions[0].id, "x");
}

// One posted callback is invoked with each kind of response in turn. A click is reported as "tap",
// an action under its own id, and a close produces no message.
TEST_F(NotificationServiceTest, ReportsTapOrTheChosenActionToEveryListenerAndNothingOnClose) {
    ok("register_action_types", {{"types", three_actions_}});
    listen(8);
    listen(9);
    const json options{{"body", "b"}, {"actionTypeId", "chat"}, {"id", 12}, {"extra", {{"k", 1}}},
                       {"unknownKey", true}};
    ok("notify", {{"options", options}});
    ASSERT_EQ(posted().size(), 1u);
    // What the page gets back with each response: the missing title is filled with the product
    // name, known keys return with their values and unknownKey is gone.
    const json echoed{{"title", "Velmora"}, {"body", "b"}, {"actionTypeId", "chat"}, {"id", 12},
                      {"extra", {{"k", 1}}}};

    struct Case {
        platform::NotificationResponse response;
        // Holds nullopt where the page must receive nothing.
        std::optional<std::string> action_id;
    };
    const std::vector<Case> cases{
        {{Kind::clicked, ""}, "tap"},
        {{Kind::action, "mark-read"}, "mark-read"},
        {{Kind::closed, ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        {
            // Clears the previous row's messages, so the count below covers this response alone.
            std::lock_guard lock(sent_mutex_);
            sent_.clear();
        }
        posted()[0].callback(c.response);
        auto messages = sent();
        if (!c.action_id) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 2u);
        // Listeners are served in the order they registered, 8 before 9.
        EXPECT_EQ(messages[0].channel, 8u);
        EXPECT_EQ(messages[1].channel, 9u);
        const json payload{{"actionId", *c.action_id}, {"inputValue", nullptr}, {"notification", echoed}};
        for (const auto& m : messages) EXPECT_EQ(m.message, payload);
    }
}

// Listeners are looked up when the response arrives, not when the notification is posted. The
// first notification is posted while 8 and 9 both listen, yet after 8 is removed its click reaches
// only 9.
TEST_F(NotificationServiceTest, RemovingTheListenerEndsWaitingAndDelivery) {
    listen(8);
    listen(9);
    ok("notify", {{"options", {{"title", "waiting"}}}});
    // A different event or channel id removes nothing.
    ok("remove_listener", {{"event", "notification"}, {"channelId", 8u}});
    // Removing a listener that does not exist still answers null, which ok() checks.
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 7u}});
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 8u}});
    posted()[0].callback({Kind::clicked, ""});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].channel, 9u);

    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 9u}});
    ok("notify", {{"options", {{"title", "posted"}}}});
    ASSERT_EQ(posted().size(), 2u);
    // With the last listener gone the service stops asking for responses.
    EXPECT_FALSE(posted()[1].callback);
    // The older notification still has its callback, and invoking it with no listeners left must
    // deliver nothing, so the count stays at one.
    posted()[0].callback({Kind::clicked, ""});
    EXPECT_EQ(sent().size(), 1u);
}

// Runs listener changes, type registration and notify on four threads at once. It relies on the
// service locking its own state, and is most telling when run under a thread sanitizer.
TEST_F(NotificationServiceTest, RegistersTypesAndListenersSafelyWhileNotifying) {
    constexpr int kRounds = 200;
    // Holds the threads back until all of them exist, so that their loops overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            listen(100 + i);
            // Each odd round removes the listener added in the round before: round 1 adds 101 and
            // removes 100. The 100 odd ids from 101 to 299 remain. Round 199 briefly holds 101
            // listeners, as does the listen(1) further down, so kMaxListenersPerPage must be at
            // least 101 for this test to pass.
            if (i % 2) ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", uint64_t(100 + i - 1)}});
        }
    });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) ok("register_action_types", {{"types", three_actions_}});
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) ok("notify", {{"options", {{"actionTypeId", "chat"}}}});
        });
    }
    go = true;
    // Joining comes before any read of posted(), which returns a reference without taking a lock
    // in the fixture.
    for (auto& t : threads) t.join();

    ASSERT_EQ(posted().size(), 2u * kRounds);
    // Each waiting notification carries the registered type's actions whole, or none at all
    // when it was posted before the type existed.
    for (const auto& p : posted()) {
        // A notification posted before the first listener was registered has no callback, and then
        // it must have no actions either.
        if (!p.callback) {
            EXPECT_TRUE(p.request.actions.empty());
            continue;
        }
        // Three is the size of the "chat" type. One or two actions would mean that a half-written
        // type had been read.
        EXPECT_TRUE(p.request.actions.empty() || p.request.actions.size() == 3u);
        p.callback({Kind::clicked, ""});
    }
    // The last listener stays registered and hears every click from now on.
    listen(1);
    ok("notify", {{"options", json::object()}});
    // This notification was posted without an action type, yet the id is passed on as the desktop
    // gave it. Channel 1 registered last, so its message is the last one recorded.
    posted().back().callback({Kind::action, "reply"});
    EXPECT_EQ(sent().back().channel, 1u);
    EXPECT_EQ(sent().back().message["actionId"], "reply");
}

// Listeners are not removed by a command here. The flag shared with their channels marks them
// dead, and the service has to check it both when posting and when delivering.
TEST_F(NotificationServiceTest, ListenersOfAPageThatIsGoneGetNothingAndNobodyWaitsForThem) {
    listen(4);
    ok("notify", {{"options", {{"title", "before"}}}});
    ASSERT_TRUE(posted()[0].callback);

    // The page's web process dies; the reloaded page has not listened yet.
    page_gone_->store(true);
    // The old flag must be set before it is replaced, because the channels already made share the
    // old object. The new flag applies to listeners registered from here on.
    page_gone_ = std::make_shared<framework::PageGone>(false);
    posted()[0].callback({Kind::clicked, ""});
    EXPECT_TRUE(sent().empty());
    ok("notify", {{"options", {{"title", "after"}}}});
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_FALSE(posted()[1].callback);

    // The reloaded page listens on the same channel number and gets the next click.
    listen(4);
    ok("notify", {{"options", {{"title", "reloaded"}}}});
    ASSERT_TRUE(posted()[2].callback);
    posted()[2].callback({Kind::clicked, ""});
    // Exactly one message: the dead page's listener has the same channel number, 4, but must not
    // deliver as well.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].channel, 4u);
}

namespace {

// The same fixture with a body click handler installed, which records the activation token of each
// click in body_clicks_.
class NotificationBodyClickTest : public NotificationServiceTest {
protected:
    void SetUp() override {
        // Must come first, because the base SetUp reads the flag while it builds the service.
        with_click_handler_ = true;
        NotificationServiceTest::SetUp();
    }
};

}  // namespace

// With a handler installed the service waits on every notification here, even when no page
// listens. Body clicks go to the handler; actions and closes do not.
TEST_F(NotificationBodyClickTest, OnlyABodyClickReachesTheHandlerWithItsTokenWhetherOrNotThePageListens) {
    ok("register_action_types", {{"types", three_actions_}});
    // Posted before and after the page starts listening for actions.
    ok("notify", {{"options", {{"title", "posting"}, {"actionTypeId", "chat"}}}});
    listen(8);
    ok("notify", {{"options", {{"title", "waiting"}, {"actionTypeId", "chat"}}}});
    ASSERT_EQ(posted().size(), 2u);
    // Posted before anyone listened, so it has a callback for the handler's sake but no buttons.
    EXPECT_TRUE(posted()[0].request.actions.empty());
    EXPECT_EQ(posted()[1].request.actions.size(), 3u);

    // The expected lists are running totals, since neither body_clicks_ nor the sent messages are
    // cleared between rows.
    struct Case {
        size_t notification;
        platform::NotificationResponse response;
        std::vector<std::string> clicks;  // handler calls after the response
        std::vector<std::string> page;    // actionIds the page received after the response
    };
    // Notification 0 was posted before the page listened, so its responses never reach the page,
    // although channel 8 is registered by the time they arrive. Notification 1 reports to both:
    // its click adds "token-2" for the handler and "tap" for the page. An empty token is still
    // passed on, as the fourth row shows.
    const std::vector<Case> cases{
        {0, {Kind::action, "mute", "t0"}, {}, {}},
        {0, {Kind::closed, "", ""}, {}, {}},
        {0, {Kind::clicked, "", "token-1"}, {"token-1"}, {}},
        {0, {Kind::clicked, "", ""}, {"token-1", ""}, {}},
        {1, {Kind::action, "reply", "t1"}, {"token-1", ""}, {"reply"}},
        {1, {Kind::closed, "", ""}, {"token-1", ""}, {"reply"}},
        {1, {Kind::clicked, "", "token-2"}, {"token-1", "", "token-2"}, {"reply", "tap"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(posted()[c.notification].callback);
        posted()[c.notification].callback(c.response);
        EXPECT_EQ(body_clicks_, c.clicks) << c.notification << " " << c.response.action_id;
        std::vector<std::string> page;
        for (const auto& m : sent()) page.push_back(m.message["actionId"]);
        EXPECT_EQ(page, c.page) << c.notification << " " << c.response.action_id;
    }
}

// The limit counts the listeners of one live page. Reaching it gives an error result and leaves
// the existing listeners in place.
TEST_F(NotificationServiceTest, APageGetsABoundedNumberOfListenersAndANewPageItsOwn) {
    const auto limit = services::NotificationService::kMaxListenersPerPage;
    // Uses ids 0 to limit - 1, filling the allowance exactly, so the next registration is the
    // first one over it.
    for (uint64_t i = 0; i < limit; ++i) listen(i);
    auto refused = call("register_listener",
                        {{"event", "actionPerformed"}, {"handler", {{"__velmoraChannel", 999u}}}});
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->ok());
    EXPECT_NE(refused->value().get<std::string>().find("too many notification listeners"),
              std::string::npos)
        << refused->value();

    // The listeners still work, and removing one makes room for another.
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 0u}});
    listen(1000);

    // A new document starts with none of the old page's listeners counted.
    page_gone_->store(true);
    page_gone_ = std::make_shared<framework::PageGone>(false);
    // The same ids are accepted again up to the full limit, which would fail if listeners of the
    // dead page still took up places.
    for (uint64_t i = 0; i < limit; ++i) listen(i);
}

TEST_F(NotificationServiceTest, NotificationsNameTheAppsIconAndCarryItsPicture) {
    ok("notify", {{"options", {{"title", "Hi"}}}});
    ASSERT_EQ(posted().size(), 1u);
    const auto& request = posted()[0].request;
    // The icon name equals the desktop entry, and the picture travels along with it as pixel data.
    EXPECT_EQ(request.icon_name, "com.velmora.desktop");
    ASSERT_TRUE(request.icon_image);
    EXPECT_EQ(request.icon_image->width, 64u);
    // Four bytes per pixel with no row padding: 64 x 64 x 4 = 16384 bytes.
    EXPECT_EQ(request.icon_image->rgba.size(), 64u * 64u * 4u);
}

// ---- What the service keeps of a page's data ----

TEST(NotificationData, OptionsAreKeptBoundedOrDroppedFromTheEcho) {
    const std::string long_title(5000, 'T');
    const std::string long_body(100000, 'b');
    // The string alone is 1 << 20 = 1048576 bytes.
    const json big_extra = {{"blob", std::string(1 << 20, 'x')}};
    const json small_extra = {{"room", "r1"}};
    struct Case {
        const char* what;
        json options;
        json echo;
    };
    // Rows without a title expect none in the echo: the parser does not add the product name. That
    // happens later, in the service's notify command.
    const std::vector<Case> cases = {
        {"known keys are echoed as sent", {{"title", "Hi"}, {"body", "b"}, {"id", 7}, {"extra", small_extra}},
         {{"title", "Hi"}, {"body", "b"}, {"id", 7}, {"extra", small_extra}}},
        {"unknown keys are dropped", {{"title", "Hi"}, {"tracking", "x"}}, {{"title", "Hi"}}},
        {"a long title is cut as shown",
         {{"title", long_title}},
         {{"title", platform::cap_utf8(long_title, platform::kMaxNotificationTitleBytes)}}},
        {"a long body is cut as shown",
         {{"body", long_body}},
         {{"body", platform::cap_utf8(long_body, platform::kMaxNotificationBodyBytes)}}},
        {"a megabyte of passive data is not kept", {{"title", "Hi"}, {"extra", big_extra}}, {{"title", "Hi"}}},
        {"an attachment list past the bound is not kept",
         {{"attachments", json::array({{{"id", "a"}, {"url", std::string(8192, 'u')}}})}},
         json::object()},
    };
    for (const auto& c : cases) {
        auto options = services::parse_notification_options(c.options);
        EXPECT_EQ(options.echo, c.echo) << c.what;
    }
}

// Unlike titles and bodies of notifications, these strings are refused rather than cut. A
// shortened id would no longer match the one the page knows.
TEST(NotificationData, ActionTypesWithIdsOrTitlesPastTheirBoundsAreRefused) {
    // Builds a list of one type with one action, so each row can push a single string past its
    // bound.
    auto type = [](const std::string& type_id, const std::string& id, const std::string& title) {
        return json::array({{{"id", type_id}, {"actions", {{{"id", id}, {"title", title}}}}}});
    };
    struct Case {
        const char* what;
        json types;
        bool accepted;
    };
    // A length equal to the bound is accepted and one byte more is refused.
    const std::vector<Case> cases = {
        {"ordinary", type("chat", "reply", "Reply"), true},
        {"id at the bound", type("chat", std::string(services::kMaxActionIdBytes, 'i'), "Reply"), true},
        {"type id past the bound", type(std::string(services::kMaxActionTypeIdBytes + 1, 't'), "r", "R"), false},
        {"action id past the bound", type("chat", std::string(services::kMaxActionIdBytes + 1, 'i'), "R"), false},
        {"title past the bound", type("chat", "r", std::string(services::kMaxActionTitleBytes + 1, 'T')), false},
    };
    for (const auto& c : cases) {
        bool accepted = true;
        try {
            services::parse_action_types(c.types);
        } catch (const services::ArgError&) {
            // Only ArgError counts as a refusal; an exception of another type escapes and fails
            // the test.
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.what;
    }
}

TEST_F(NotificationServiceTest, APageGetsABoundedNumberOfActionTypesAndActions) {
    json too_many_actions = json::array({{{"id", "wide"}, {"actions", json::array()}}});
    // The <= adds one action more than the type may hold.
    for (std::size_t i = 0; i <= services::NotificationService::kMaxActionsPerType; ++i)
        too_many_actions[0]["actions"].push_back({{"id", "a" + std::to_string(i)}, {"title", "A"}});
    auto refused = call("register_action_types", {{"types", too_many_actions}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->ok());

    // A thousand types, as a page that registers one per conversation would: the first ones
    // fit, the rest are refused, and registering a known type again still works.
    std::size_t accepted = 0;
    for (int i = 0; i < 1000; ++i) {
        json types = json::array({{{"id", "t" + std::to_string(i)},
                                   {"actions", {{{"id", "reply"}, {"title", "Reply"}}}}}});
        auto result = call("register_action_types", {{"types", types}});
        ASSERT_TRUE(result.has_value());
        if (result->ok()) ++accepted;
    }
    // The count matches the limit exactly, so the refused "wide" type above took up no place.
    EXPECT_EQ(accepted, services::NotificationService::kMaxActionTypes);
    // "t0" was the first type accepted, so this replaces it without needing a free place, even
    // though the table is full.
    ok("register_action_types",
       {{"types", json::array({{{"id", "t0"}, {"actions", {{{"id", "read"}, {"title", "Read"}}}}}})}});
    // The replaced type is what a notification naming it offers.
    listen(1);
    ok("notify", {{"options", {{"title", "x"}, {"actionTypeId", "t0"}}}});
    ASSERT_EQ(posted().size(), 1u);
    ASSERT_EQ(posted()[0].request.actions.size(), 1u);
    EXPECT_EQ(posted()[0].request.actions[0].id, "read");
}

// ---- The web's Notification API, through the engine ----

TEST(NotificationOrigins, OnlyTheAppOriginMayNotify) {
    const auto addresses = config::derive_addresses("velmora.test");
    // The pattern comes down to a single plain origin, with no trailing slash or path.
    EXPECT_EQ(services::notification_origins(addresses.remote_origin_pattern),
              std::vector<std::string>{"https://app.velmora.test"});
    struct Case {
        const char* url;
        bool allowed;
    };
    // Scheme, host and port all have to match. Port 443 is the default for https, so naming it
    // changes nothing, while 8443 makes another origin. The host is compared whole, which is why a
    // longer name that merely begins with the app's host is refused.
    const std::vector<Case> cases = {
        {"https://app.velmora.test/", true},
        {"https://app.velmora.test/rooms/42?x=1#m", true},
        {"https://app.velmora.test:443/", true},
        {"http://app.velmora.test/", false},
        {"https://app.velmora.test:8443/", false},
        {"https://www.velmora.test/", false},
        {"https://velmora.test/", false},
        {"https://app.velmora.test.evil.example/", false},
        {"https://evil.example/", false},
        {"velmora://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    // A document that holds the origin its address gives it.
    for (const auto& c : cases)
        EXPECT_EQ(services::page_may_notify(c.url, bridge::address_origin(c.url),
                                            addresses.remote_origin_pattern),
                  c.allowed)
            << c.url;
    // At the app's address, only the app's own origin notifies: not an opaque one (an upload
    // served with a sandbox), nor a document that never said, nor one that says another.
    const std::pair<const char*, bool> origins[] = {
        {"https://app.velmora.test", true},      {"null", false},
        {"", false},                             {"https://www.velmora.test", false},
        {"https://app.velmora.test:8443", false}, {"https://app.velmora.test/", false},
    };
    // The address is the app's own in each row, so the result depends on the origin argument
    // alone. It is matched exactly: even a trailing slash makes it fail.
    for (const auto& [origin, allowed] : origins)
        EXPECT_EQ(services::page_may_notify("https://app.velmora.test/files/u.html", origin,
                                            addresses.remote_origin_pattern),
                  allowed)
            << origin;
}

// The key must be the same each time for one tag, since that is how a later notification finds the
// one it replaces. An empty key means that nothing is replaced.
TEST(NotificationOrigins, EachTagHasItsOwnReplaceKeyAndNoTagNone) {
    EXPECT_EQ(services::tag_replace_key(""), "");
    EXPECT_NE(services::tag_replace_key("conv-1"), "");
    EXPECT_NE(services::tag_replace_key("conv-1"), services::tag_replace_key("conv-2"));
    EXPECT_EQ(services::tag_replace_key("conv-1"), services::tag_replace_key("conv-1"));
}

namespace {

// Stands in for the engine's notification object and counts the events it is told about, so a test
// can see that a click is not also reported as a close.
struct FakePageNotification : platform::PageNotification {
    int clicks = 0, closes = 0;
    void clicked() override { ++clicks; }
    void closed() override { ++closes; }
};

// Raised while the view shows a document of `origin`, as that document's world read it.
std::shared_ptr<FakePageNotification> page_notification(
    const std::string& title, const std::string& body, const std::string& tag,
    const std::string& origin = "https://app.velmora.test") {
    auto n = std::make_shared<FakePageNotification>();
    n->title = title;
    n->body = body;
    n->tag = tag;
    n->origin = origin;
    return n;
}

}  // namespace

// Follows notifications raised by the engine from the wait before posting, through click and
// dismissal, to withdrawal by the page.
TEST_F(NotificationBodyClickTest, APageNotificationIsShownWithItsTagAndHearsItsClickAndDismissal) {
    const std::string page = "https://app.velmora.test/rooms";
    auto first = page_notification("Ann", "hi", "conv-1");
    auto second = page_notification("Ann", "are you there?", "conv-1");
    auto other = page_notification("", "no tag", "");
    ASSERT_TRUE(service_->show_page_notification(first, page));
    ASSERT_TRUE(service_->show_page_notification(second, page));
    ASSERT_TRUE(service_->show_page_notification(other, page));
    // No options came from the page for them: each is shown once its wait is over.
    EXPECT_TRUE(posted().empty());
    // Time is moved by the fake platform, so the wait ends at once and in a controlled way. All
    // three notifications become due together and are posted in the order they were shown.
    platform_->advance(services::NotificationService::kPageOptionsWait);
    ASSERT_EQ(posted().size(), 3u);
    // The first two share the tag "conv-1" and so get one replace key, while the third has no tag
    // and gets an empty key.
    EXPECT_EQ(posted()[0].request.replace_key, posted()[1].request.replace_key);
    EXPECT_FALSE(posted()[0].request.replace_key.empty());
    EXPECT_TRUE(posted()[2].request.replace_key.empty());
    // An empty title falls back to the product name, as it does for the notify command.
    EXPECT_EQ(posted()[2].request.title, "Velmora");
    EXPECT_EQ(posted()[1].request.body, "are you there?");
    EXPECT_EQ(posted()[1].request.desktop_entry, "com.velmora.desktop");

    // A click reaches the page and brings the window forward with its token.
    posted()[1].callback(platform::NotificationResponse{Kind::clicked, {}, "token-1"});
    EXPECT_EQ(second->clicks, 1);
    EXPECT_EQ(body_clicks_, std::vector<std::string>{"token-1"});
    // A dismissal on the desktop is the page's "close".
    posted()[2].callback(platform::NotificationResponse{Kind::closed});
    EXPECT_EQ(other->closes, 1);
    EXPECT_EQ(other->clicks, 0);
    // The page's close() withdraws it from the desktop.
    ASSERT_TRUE(first->on_withdrawn);
    // The service installs this hook on the notification when it shows it. Calling it must close
    // the desktop notification under the id it was posted with, which is the first one's.
    first->on_withdrawn();
    EXPECT_EQ(platform_->notifier_.closed, std::vector<platform::NotificationId>{posted()[0].id});
}

TEST_F(NotificationServiceTest, APageNotificationFromAnyOtherDocumentIsRefused) {
    for (const char* page : {"https://www.velmora.test/", "https://evil.example/", "velmora://localhost/"}) {
        // The origin is derived from the address here, so the two agree and the refusal comes from
        // the site itself. The loop below keeps the app's address and varies only the origin.
        EXPECT_FALSE(service_->show_page_notification(
            page_notification("t", "b", "", bridge::address_origin(page)), page))
            << page;
    }
    // At the app's address but not of the app's origin: an upload served with
    // `Content-Security-Policy: sandbox allow-scripts`, or a document that never said.
    for (const char* origin : {"null", "", "https://www.velmora.test"}) {
        EXPECT_FALSE(service_->show_page_notification(page_notification("t", "b", "", origin),
                                                      "https://app.velmora.test/uploads/a.html"))
            << origin;
    }
    EXPECT_TRUE(posted().empty());
}

// attach_to_window fills in the window's options, hands the allowed origins to the platform and
// gives the notifier the identity to use for notifications the engine raises.
TEST_F(NotificationServiceTest, TheWindowAllowsTheAppOriginAndAdoptsTheEnginesNotifications) {
    platform::WindowOptions options;
    options.label = "main";
    service_->attach_to_window(options);
    EXPECT_EQ(platform_->notification_origins, std::vector<std::string>{"https://app.velmora.test"});
    ASSERT_TRUE(platform_->notifier_.engine_rules.has_value());
    EXPECT_EQ(platform_->notifier_.engine_rules->app_name, "Velmora");
    EXPECT_EQ(platform_->notifier_.engine_rules->desktop_entry, "com.velmora.desktop");
    EXPECT_TRUE(options.show_notification);
    ASSERT_TRUE(options.notification_permission);
    // By origin, as the engine names it when a page queries the permission.
    EXPECT_TRUE(options.notification_permission("https://app.velmora.test"));
    // The callback receives a bare origin rather than a page address, and refuses another host,
    // port or scheme as well as an opaque or empty origin.
    for (const char* origin : {"https://www.velmora.test", "https://app.velmora.test:8443",
                               "http://app.velmora.test", "null", ""})
        EXPECT_FALSE(options.notification_permission(origin)) << origin;
}
