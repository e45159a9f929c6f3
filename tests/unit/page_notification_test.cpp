// The web's `new Notification(title, options)`: the engine's notification is shown with the
// options the page's constructor sent next to it through the bridge.
#include <gtest/gtest.h>

#include <mutex>

#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "services/notification/notification_service.h"
#include "services/notification/page_options.h"

using namespace velmora;
using nlohmann::json;
using services::NotificationOptions;
using services::PageOptionsBoard;
using services::ShownKey;
using velmora::testing::FakePlatform;
using Kind = platform::NotificationResponse::Kind;

namespace {

// The sound doubles as a label here: it tells the board tests which of several stored options came
// back.
NotificationOptions with_sound(const std::string& sound) {
    NotificationOptions o;
    o.sound = sound;
    return o;
}

// Time is a plain value handed to the board with every call, so a test ages entries by changing
// `now` and never sleeps. `gone` is shared with the page channel, so setting it later also reaches
// options that were offered earlier.
struct BoardTest : ::testing::Test {
    PageOptionsBoard board;
    std::shared_ptr<framework::PageGone> gone = std::make_shared<framework::PageGone>(false);
    // The sink is null because the board tests need the channel just for its gone flag.
    framework::PageChannel page{0, nullptr, gone};
    PageOptionsBoard::Clock::time_point now{};
    // Gives the id of the notification that was waiting for these options. The result is empty
    // both when the options are kept for later and when they are dropped because the page is gone.
    std::optional<std::uint64_t> offer(const ShownKey& key, const std::string& sound) {
        auto options = with_sound(sound);
        return board.offer(key, options, page, now);
    }
};

const ShownKey kAna = ShownKey::of("Ana", "first", "");

TEST_F(BoardTest, PairsOptionsAndNotificationWhicheverComesFirstAndInOrder) {
    // Options first: the notification takes them.
    EXPECT_FALSE(offer(kAna, "one"));
    // A hit hands over the stored options and removes them, hence the zero count below. A miss
    // returns nothing and records the id as waiting.
    auto taken = board.shown(kAna, 1, now);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sound, "one");
    EXPECT_EQ(board.unclaimed(), 0u);

    // Notification first: it waits, and the options name it.
    EXPECT_FALSE(board.shown(kAna, 2, now));
    // The 2 is the id passed to shown() just above. Naming it also ends its wait, so a second
    // offer with this key would be stored instead.
    EXPECT_EQ(offer(kAna, "two"), 2u);
    EXPECT_EQ(board.waiting(), 0u);

    // Two alike are paired in the order they came; another text or tag is another key.
    EXPECT_FALSE(offer(kAna, "a"));
    EXPECT_FALSE(offer(kAna, "b"));
    // Id 3 differs in its tag and id 4 in its body, so neither may take "a" or "b". Both stay
    // waiting, which is the count of 2 at the end.
    EXPECT_FALSE(board.shown(ShownKey::of("Ana", "first", "conv-1"), 3, now));
    EXPECT_FALSE(board.shown(ShownKey::of("Ana", "second", ""), 4, now));
    EXPECT_EQ(board.shown(kAna, 5, now)->sound, "a");
    EXPECT_EQ(board.shown(kAna, 6, now)->sound, "b");
    EXPECT_EQ(board.waiting(), 2u);
}

TEST_F(BoardTest, AWaitingNotificationThatGaveUpIsNotNamedAgain) {
    EXPECT_FALSE(board.shown(kAna, 7, now));
    // Without this the next offer would return 7, a notification that no longer wants options.
    // With it the late options are simply stored as unclaimed.
    board.forget_waiting(7);
    EXPECT_FALSE(offer(kAna, "late"));
    EXPECT_EQ(board.unclaimed(), 1u);
}

TEST_F(BoardTest, WhatAPageSendsIsBoundedInCountTimeAndDocument) {
    // Forged options for notifications that never come: the oldest go first.
    for (std::size_t i = 0; i < PageOptionsBoard::kMaxUnclaimed + 5; ++i)
        EXPECT_FALSE(offer(ShownKey::of("t" + std::to_string(i), "", ""), "s"));
    // Five more than the limit were offered under distinct keys, so t0 to t4 were pushed out and
    // t5 is the oldest one left. The two lookups below check both sides of that edge.
    EXPECT_EQ(board.unclaimed(), PageOptionsBoard::kMaxUnclaimed);
    EXPECT_FALSE(board.shown(ShownKey::of("t0", "", ""), 1, now));
    // The miss on t0 left id 1 waiting, so it is cleared before the next step.
    board.forget_waiting(1);
    EXPECT_TRUE(board.shown(ShownKey::of("t5", "", ""), 2, now));

    // They expire.
    now += PageOptionsBoard::kUnclaimedLife;
    // The clock moved by exactly kUnclaimedLife, so an entry that has reached its full life
    // already counts as expired. The lookup for t6 clears out the rest as well, not just its own
    // key.
    EXPECT_FALSE(board.shown(ShownKey::of("t6", "", ""), 3, now));
    EXPECT_EQ(board.unclaimed(), 0u);
    board.forget_waiting(3);

    // A document that is gone takes its options along and sends no more.
    EXPECT_FALSE(offer(kAna, "old page"));
    // The flag is checked when options are looked up, not just when they are offered: "old page"
    // was stored while the document was alive and is still refused below.
    gone->store(true);
    EXPECT_FALSE(board.shown(kAna, 4, now));
    // Id 4 is waiting under this very key, yet the offer names nothing: a gone document can
    // neither store options nor reach a waiting notification.
    EXPECT_FALSE(offer(kAna, "after"));
    EXPECT_EQ(board.unclaimed(), 0u);
}

TEST(ShownKeyTest, ComparesTextsAsFarAsTheyAreShown) {
    const std::string long_body(5000, 'b');
    // The bodies are 5000 and 5004 characters long and differ only past the point where the key
    // cuts them, so they must compare equal.
    EXPECT_EQ(ShownKey::of("t", long_body, ""), ShownKey::of("t", long_body + "tail", ""));
    EXPECT_NE(ShownKey::of("t", "b", "x"), ShownKey::of("t", "b", ""));
    EXPECT_LE(ShownKey::of(std::string(1000, 't'), long_body, std::string(1000, 'g')).body.size(), 2048u);
}

// ---- The service ----

struct FakePageNotification : platform::PageNotification {
    // Counts what the service reports back to the page's own notification object, so a test can
    // tell a click from a close.
    int clicks = 0, closes = 0;
    void clicked() override { ++clicks; }
    void closed() override { ++closes; }
};

// Runs the real service inside an App built on the fake platform. Commands go in through call(),
// engine notifications through show(), and results are read from posted(), sent(), body_clicks_
// and the counters of the page notification.
class PageNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto platform = std::make_unique<FakePlatform>();
        // Must be taken before the move below, which leaves the local pointer empty. It is a
        // borrowed pointer, as is service_.
        platform_ = platform.get();
        framework::AppBuilder builder(std::move(platform));
        builder.service(std::make_unique<services::NotificationService>(
            [this](framework::App&, const std::string& token) { body_clicks_.push_back(token); }));
        auto config = std::make_shared<config::AppConfig>();
        config->web_service = config::derive_addresses("velmora.test");
        auto built = builder.build(config, 0, nullptr);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use app_
        // without checking it.
        ASSERT_TRUE(built.ok());
        app_ = std::move(built.value());
        service_ = app_->service<services::NotificationService>("notification");
        // Records messages without their channel id, so sent() shows that something was delivered
        // but not to which listener.
        sink_ = std::make_shared<const framework::ChannelSink>([this](uint64_t, const json& m) {
            std::lock_guard lock(sent_mutex_);
            sent_.push_back(m);
        });
    }
    // Runs a command and then drains the platform, so work the command queued is done on return.
    // An unknown command is recorded as a failure and replaced by a null result, which lets the
    // caller go on.
    framework::CommandResult call(const std::string& command, const json& args) {
        framework::CommandCall c{command, args, "main",
                                 [this](uint64_t id) { return framework::PageChannel(id, sink_, page_gone_); }};
        auto result = service_->handle_command(*app_, c);
        EXPECT_TRUE(result.has_value()) << command;
        platform_->drain();
        return result.value_or(framework::CommandResult(nullptr));
    }
    // The assertion leaves just this helper: the calling test is marked as failed but continues.
    void ok(const std::string& command, const json& args) {
        auto result = call(command, args);
        ASSERT_TRUE(result.ok()) << command << ": " << result.value();
    }
    void listen() {
        ok("register_listener", {{"event", "actionPerformed"}, {"handler", {{"__velmoraChannel", 5u}}}});
    }
    // What the page's constructor sends for `new Notification(title, options)`.
    void attach(const std::string& title, const std::string& body, const std::string& tag, json options) {
        ok("attach_options", {{"title", title}, {"body", body}, {"tag", tag}, {"options", options}});
    }
    // Does not drain: the request is either in posted() on return or waiting for its options. The
    // object is returned so the test can read its counters and call on_withdrawn.
    std::shared_ptr<FakePageNotification> show(const std::string& title, const std::string& body,
                                               const std::string& tag = "") {
        auto n = std::make_shared<FakePageNotification>();
        n->title = title;
        n->body = body;
        n->tag = tag;
        n->origin = "https://app.velmora.test";
        EXPECT_TRUE(service_->show_page_notification(n, "https://app.velmora.test/rooms/1"));
        return n;
    }
    std::vector<velmora::testing::FakeNotifier::Posted>& posted() { return platform_->notifier_.posted; }
    // Returns a copy made under the lock, so callers never hold a reference into the guarded
    // vector.
    std::vector<json> sent() {
        std::lock_guard lock(sent_mutex_);
        return sent_;
    }

    // The page of the issue: two actions and a listener, then this notification.
    const json ana_ = {{"title", "Ana"}, {"body", "first"}, {"actionTypeId", "msg"},
                       {"sound", "NSUserNotificationDefaultSoundName"}, {"id", 7}, {"extra", {{"room", "r1"}}}};
    // The id "msg" is what actionTypeId in ana_ refers to; that match gives the notification its
    // two buttons.
    const json msg_type_ = json::array({{{"id", "msg"},
                                         {"actions", {{{"id", "reply"}, {"title", "Reply"}},
                                                      {{"id", "read"}, {"title", "Mark as read"}}}}}});

    FakePlatform* platform_ = nullptr;
    std::unique_ptr<framework::App> app_;
    services::NotificationService* service_ = nullptr;
    std::shared_ptr<const framework::ChannelSink> sink_;
    // Shared by the channels that call() creates, so storing true here marks the document gone for
    // options already attached.
    std::shared_ptr<framework::PageGone> page_gone_ = std::make_shared<framework::PageGone>(false);
    std::vector<std::string> body_clicks_;
    std::mutex sent_mutex_;
    std::vector<json> sent_;
};

}  // namespace

TEST_F(PageNotificationTest, WithAListenerTheOptionsGiveButtonsSoundAndTheEchoWhicheverComesFirst) {
    ok("register_action_types", {{"types", msg_type_}});
    listen();
    // Both orders must end in the same result. The listener and the action types stay registered
    // between rounds, so just the recorded output is cleared.
    for (bool options_first : {true, false}) {
        SCOPED_TRACE(options_first ? "options first" : "notification first");
        posted().clear();
        {
            // The inner block releases the lock early. The sink and sent() take the same
            // non-recursive mutex later in the round and would deadlock otherwise.
            std::lock_guard lock(sent_mutex_);
            sent_.clear();
        }
        body_clicks_.clear();
        std::shared_ptr<FakePageNotification> n;
        if (options_first) {
            attach("Ana", "first", "", ana_);
            n = show("Ana", "first");
        } else {
            n = show("Ana", "first");
            // The fake clock has not moved, so the notification is still held back. The attach
            // below releases it at once, without a timer.
            EXPECT_TRUE(posted().empty());
            attach("Ana", "first", "", ana_);
        }
        ASSERT_EQ(posted().size(), 1u);
        const auto& request = posted()[0].request;
        EXPECT_EQ(request.title, "Ana");
        EXPECT_EQ(request.body, "first");
        // The sound name in ana_ is translated to the desktop's own name, while the echo checked
        // further down keeps the name the page sent.
        EXPECT_EQ(request.sound, "message-new-instant");
        ASSERT_EQ(request.actions.size(), 2u);
        EXPECT_EQ(request.actions[1].id, "read");
        EXPECT_EQ(request.actions[1].title, "Mark as read");
        // Nothing else is left waiting to fire later.
        EXPECT_FALSE(platform_->next_timer_in().has_value());

        // The body: the window comes forward, the page hears "click", every listener "tap".
        posted()[0].callback(platform::NotificationResponse{Kind::clicked, {}, "tok"});
        platform_->drain();
        EXPECT_EQ(body_clicks_, std::vector<std::string>{"tok"});
        EXPECT_EQ(n->clicks, 1);
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0], json({{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", ana_}}));
    }
}

TEST_F(PageNotificationTest, AButtonReportsItsIdAndClosesThePagesNotification) {
    ok("register_action_types", {{"types", msg_type_}});
    listen();
    attach("Ana", "first", "", ana_);
    auto n = show("Ana", "first");
    // A button differs from a click on the body: listeners get the button's id instead of "tap",
    // the page's notification is closed rather than clicked, and the window callback is not run.
    posted()[0].callback(platform::NotificationResponse{Kind::action, "reply", "tok"});
    platform_->drain();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0]["actionId"], "reply");
    EXPECT_EQ(sent()[0]["notification"]["extra"], json({{"room", "r1"}}));
    EXPECT_EQ(n->clicks, 0);
    EXPECT_EQ(n->closes, 1);
    EXPECT_TRUE(body_clicks_.empty());
}

TEST_F(PageNotificationTest, WithoutAListenerNoButtonsAndNothingToListenersButTheSoundAndTheClick) {
    ok("register_action_types", {{"types", msg_type_}});
    // A listener for another event does not count: the action type is registered and matches, but
    // without an actionPerformed listener the buttons are left out.
    ok("register_listener", {{"event", "notification"}, {"handler", {{"__velmoraChannel", 6u}}}});
    attach("Ana", "first", "", ana_);
    auto n = show("Ana", "first");
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_TRUE(posted()[0].request.actions.empty());
    EXPECT_EQ(posted()[0].request.sound, "message-new-instant");
    posted()[0].callback(platform::NotificationResponse{Kind::clicked, {}, "tok"});
    platform_->drain();
    EXPECT_EQ(n->clicks, 1);
    EXPECT_EQ(body_clicks_.size(), 1u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PageNotificationTest, AnEmptyTitleIsShownAndEchoedAsTheProductName) {
    listen();
    // The title is empty on both sides, so the pair is matched on the empty text. The product name
    // is filled in for the shown request and the echo, while body and id pass through unchanged.
    attach("", "no title given", "", {{"title", ""}, {"body", "no title given"}, {"id", 3}});
    show("", "no title given");
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].request.title, "Velmora");
    posted()[0].callback(platform::NotificationResponse{Kind::clicked});
    platform_->drain();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0]["notification"],
              json({{"title", "Velmora"}, {"body", "no title given"}, {"id", 3}}));
}

TEST_F(PageNotificationTest, SoundFollowsTheOptionsAndSilentKeepsItOff) {
    struct Case {
        json options;
        std::optional<std::string> sound;
    };
    // An empty expectation means no sound is requested. In the long case 3000 letters are cut to
    // kMaxSoundNameBytes - 3, and the ellipsis takes three bytes in UTF-8, so the result is
    // exactly the limit.
    const std::vector<Case> cases{
        {{{"title", "t"}}, std::nullopt},
        {{{"title", "t"}, {"sound", "bell"}}, "bell"},
        {{{"title", "t"}, {"sound", "NSUserNotificationDefaultSoundName"}, {"silent", true}}, std::nullopt},
        {{{"title", "t"}, {"sound", "bell"}, {"silent", false}}, "bell"},
        {{{"title", "t"}, {"sound", std::string(3000, 'z')}}, std::string(services::kMaxSoundNameBytes - 3, 'z') + "\u2026"},
        // What the service cannot read (a number for a sound) is left out, not waited for.
        {{{"title", "t"}, {"sound", 5}, {"schedule", {{"at", {{"date", "2099-01-01"}}}}}}, std::nullopt},
    };
    // The cases share one key, so each show() has to use up the options attached just before it;
    // leftovers would give the next case the wrong sound.
    for (const auto& c : cases) {
        posted().clear();
        attach("t", "", "", c.options);
        show("t", "");
        ASSERT_EQ(posted().size(), 1u) << c.options;
        EXPECT_EQ(posted()[0].request.sound, c.sound) << c.options;
    }
}

TEST_F(PageNotificationTest, ANotificationWhoseOptionsNeverComeIsShownAfterItsWaitAndAWithdrawnOneNever) {
    listen();
    auto plain = show("From a frame", "no options");
    auto withdrawn = show("Replaced", "soon", "conv-1");
    ASSERT_TRUE(withdrawn->on_withdrawn);
    // Withdrawn while still waiting: it must leave the queue, so that the elapsed wait below posts
    // one notification and not two.
    withdrawn->on_withdrawn();
    platform_->drain();
    EXPECT_TRUE(posted().empty());
    // Moves the fake clock by exactly the wait, which is enough for the timer to fire.
    platform_->advance(services::NotificationService::kPageOptionsWait);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].request.title, "From a frame");
    EXPECT_FALSE(posted()[0].request.sound);
    // Late options find nothing waiting and change nothing.
    attach("Replaced", "soon", "conv-1", {{"title", "Replaced"}, {"sound", "bell"}});
    EXPECT_EQ(posted().size(), 1u);
    // Its click still reaches the page and, with a listener, tells what the engine showed.
    posted()[0].callback(platform::NotificationResponse{Kind::clicked});
    platform_->drain();
    EXPECT_EQ(plain->clicks, 1);
    ASSERT_EQ(sent().size(), 1u);
    // With no options to echo, the message is built from the title and body the engine supplied.
    EXPECT_EQ(sent()[0]["notification"], json({{"title", "From a frame"}, {"body", "no options"}}));
    // Once shown, withdrawing it closes it on the desktop.
    plain->on_withdrawn();
    // The list holds one id: the notification withdrawn before it was shown had nothing on the
    // desktop to close.
    EXPECT_EQ(platform_->notifier_.closed, std::vector<platform::NotificationId>{posted()[0].id});
}

TEST_F(PageNotificationTest, OptionsFromADocumentThatIsGoneAreNotUsed) {
    attach("Ana", "first", "", ana_);
    // Set between attach and show, so the stored options are discarded and the notification goes
    // through the full wait. The missing sound proves it, as ana_ asks for one.
    page_gone_->store(true);
    show("Ana", "first");
    EXPECT_TRUE(posted().empty());
    platform_->advance(services::NotificationService::kPageOptionsWait);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_FALSE(posted()[0].request.sound);
}

TEST_F(PageNotificationTest, AttachOptionsChecksItsArguments) {
    // In order: no arguments, options missing, a title that is not a string, and options that are
    // not an object.
    for (const json& args : {json::object(), json({{"title", "t"}, {"body", "b"}, {"tag", ""}}),
                             json({{"title", 1}, {"body", "b"}, {"tag", ""}, {"options", json::object()}}),
                             json({{"title", "t"}, {"body", "b"}, {"tag", ""}, {"options", "x"}})}) {
        // Uses call() rather than ok() because a refusal is expected. The command must still be
        // recognised, or call() itself records a failure.
        EXPECT_FALSE(call("attach_options", args).ok()) << args;
    }
}
