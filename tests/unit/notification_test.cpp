#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "services/notification/notification_service.h"

using namespace velmora;
using nlohmann::json;
using velmora::testing::FakePlatform;

namespace {

struct SentMessage {
    uint64_t channel;
    json message;
};

class NotificationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto platform = std::make_unique<FakePlatform>();
        platform_ = platform.get();
        framework::AppBuilder builder(std::move(platform));
        if (with_click_handler_) {
            builder.service(std::make_unique<services::NotificationService>(
                [this](framework::App&, const std::string& token) { body_clicks_.push_back(token); }));
        } else {
            builder.service(std::make_unique<services::NotificationService>());
        }
        auto built = builder.build(std::make_shared<config::AppConfig>(), 0, nullptr);
        ASSERT_TRUE(built.ok());
        app_ = std::move(built.value());
        service_ = app_->service<services::NotificationService>("notification");
        ASSERT_NE(service_, nullptr);
        sink_ = std::make_shared<const framework::ChannelSink>([this](uint64_t id, const json& m) {
            std::lock_guard lock(sent_mutex_);
            sent_.push_back({id, m});
        });
    }

    std::optional<framework::CommandResult> call(const std::string& command, const json& args) {
        framework::CommandCall c{command, args, "main",
                                 [this](uint64_t id) { return framework::PageChannel(id, sink_, page_gone_); }};
        return service_->handle_command(*app_, c);
    }
    // Calls a command that must succeed with null.
    void ok(const std::string& command, const json& args) {
        auto result = call(command, args);
        ASSERT_TRUE(result.has_value()) << command;
        ASSERT_TRUE(result->ok()) << command << ": " << result->value();
        EXPECT_EQ(result->value(), nullptr) << command;
    }
    void listen(uint64_t channel, const std::string& event = "actionPerformed") {
        ok("register_listener", {{"event", event}, {"handler", {{"__velmoraChannel", channel}}}});
    }
    std::vector<velmora::testing::FakeNotifier::Posted>& posted() { return platform_->notifier_.posted; }
    std::vector<SentMessage> sent() {
        std::lock_guard lock(sent_mutex_);
        return sent_;
    }

    const json three_actions_ = json::array({{{"id", "chat"},
                                              {"actions",
                                               {{{"id", "reply"}, {"title", "Reply"}},
                                                {{"id", "mark-read"}, {"title", "Mark as read"}, {"destructive", false}},
                                                {{"id", "mute"}, {"title", "Mute"}}}}}});

    bool with_click_handler_ = false;
    std::vector<std::string> body_clicks_;  // activation tokens, one per body click
    FakePlatform* platform_ = nullptr;
    std::unique_ptr<framework::App> app_;
    services::NotificationService* service_ = nullptr;
    std::shared_ptr<const framework::ChannelSink> sink_;
    // The page that the calls come from; set to end it.
    std::shared_ptr<framework::PageGone> page_gone_ = std::make_shared<framework::PageGone>(false);
    std::mutex sent_mutex_;
    std::vector<SentMessage> sent_;
};

using Kind = platform::NotificationResponse::Kind;

}  // namespace

TEST_F(NotificationServiceTest, AnswersEachOfItsCommands) {
    struct Case {
        std::string command;
        json args;
        json answer;
    };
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
        EXPECT_FALSE(call(command, json::object()).has_value()) << command;
    }
    EXPECT_TRUE(posted().empty());
}

TEST_F(NotificationServiceTest, RejectsMissingAndMalformedArgumentsWithThePagesText) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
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
    EXPECT_TRUE(posted().empty());
}

TEST_F(NotificationServiceTest, PostsTitleBodyAndIdentityWithProductNameAsTitleWhenAbsent) {
    ok("notify", {{"options", {{"title", "Hi"}}}});
    ok("notify", {{"options", {{"body", "Lunch?"}, {"schedule", {{"at", {{"date", "2030-01-01"}}}}}}}});
    ASSERT_EQ(posted().size(), 2u);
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
    const std::vector<std::pair<json, std::optional<std::string>>> cases{
        {"NSUserNotificationDefaultSoundName", "message-new-instant"},
        {"bell", "bell"},
        {nullptr, std::nullopt},
    };
    for (const auto& [sound, expected] : cases) {
        ok("notify", {{"options", {{"title", "t"}, {"sound", sound}}}});
        EXPECT_EQ(posted().back().request.sound, expected) << sound;
    }
}

TEST_F(NotificationServiceTest, PostsWithoutWaitingOrActionsWhenNoOneListensForActions) {
    ok("register_action_types", {{"types", three_actions_}});
    listen(8, "notification");
    ok("notify", {{"options", {{"title", "t"}, {"actionTypeId", "chat"}}}});
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_FALSE(posted()[0].callback);
    EXPECT_TRUE(posted()[0].request.actions.empty());
}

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

TEST_F(NotificationServiceTest, ReportsTapOrTheChosenActionToEveryListenerAndNothingOnClose) {
    ok("register_action_types", {{"types", three_actions_}});
    listen(8);
    listen(9);
    const json options{{"body", "b"}, {"actionTypeId", "chat"}, {"id", 12}, {"extra", {{"k", 1}}},
                       {"unknownKey", true}};
    ok("notify", {{"options", options}});
    ASSERT_EQ(posted().size(), 1u);
    const json echoed{{"title", "Velmora"}, {"body", "b"}, {"actionTypeId", "chat"}, {"id", 12},
                      {"extra", {{"k", 1}}}};

    struct Case {
        platform::NotificationResponse response;
        std::optional<std::string> action_id;
    };
    const std::vector<Case> cases{
        {{Kind::clicked, ""}, "tap"},
        {{Kind::action, "mark-read"}, "mark-read"},
        {{Kind::closed, ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        {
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
        EXPECT_EQ(messages[0].channel, 8u);
        EXPECT_EQ(messages[1].channel, 9u);
        const json payload{{"actionId", *c.action_id}, {"inputValue", nullptr}, {"notification", echoed}};
        for (const auto& m : messages) EXPECT_EQ(m.message, payload);
    }
}

TEST_F(NotificationServiceTest, RemovingTheListenerEndsWaitingAndDelivery) {
    listen(8);
    listen(9);
    ok("notify", {{"options", {{"title", "waiting"}}}});
    // A different event or channel id removes nothing.
    ok("remove_listener", {{"event", "notification"}, {"channelId", 8u}});
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 7u}});
    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 8u}});
    posted()[0].callback({Kind::clicked, ""});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].channel, 9u);

    ok("remove_listener", {{"event", "actionPerformed"}, {"channelId", 9u}});
    ok("notify", {{"options", {{"title", "posted"}}}});
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_FALSE(posted()[1].callback);
    posted()[0].callback({Kind::clicked, ""});
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(NotificationServiceTest, RegistersTypesAndListenersSafelyWhileNotifying) {
    constexpr int kRounds = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            listen(100 + i);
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
    for (auto& t : threads) t.join();

    ASSERT_EQ(posted().size(), 2u * kRounds);
    // Each waiting notification carries the registered type's actions whole, or none at all
    // when it was posted before the type existed.
    for (const auto& p : posted()) {
        if (!p.callback) {
            EXPECT_TRUE(p.request.actions.empty());
            continue;
        }
        EXPECT_TRUE(p.request.actions.empty() || p.request.actions.size() == 3u);
        p.callback({Kind::clicked, ""});
    }
    // The last listener stays registered and hears every click from now on.
    listen(1);
    ok("notify", {{"options", json::object()}});
    posted().back().callback({Kind::action, "reply"});
    EXPECT_EQ(sent().back().channel, 1u);
    EXPECT_EQ(sent().back().message["actionId"], "reply");
}

TEST_F(NotificationServiceTest, ListenersOfAPageThatIsGoneGetNothingAndNobodyWaitsForThem) {
    listen(4);
    ok("notify", {{"options", {{"title", "before"}}}});
    ASSERT_TRUE(posted()[0].callback);

    // The page's web process dies; the reloaded page has not listened yet.
    page_gone_->store(true);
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
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].channel, 4u);
}

namespace {

class NotificationBodyClickTest : public NotificationServiceTest {
protected:
    void SetUp() override {
        with_click_handler_ = true;
        NotificationServiceTest::SetUp();
    }
};

}  // namespace

TEST_F(NotificationBodyClickTest, OnlyABodyClickReachesTheHandlerWithItsTokenWhetherOrNotThePageListens) {
    ok("register_action_types", {{"types", three_actions_}});
    // Posted before and after the page starts listening for actions.
    ok("notify", {{"options", {{"title", "posting"}, {"actionTypeId", "chat"}}}});
    listen(8);
    ok("notify", {{"options", {{"title", "waiting"}, {"actionTypeId", "chat"}}}});
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_TRUE(posted()[0].request.actions.empty());
    EXPECT_EQ(posted()[1].request.actions.size(), 3u);

    struct Case {
        size_t notification;
        platform::NotificationResponse response;
        std::vector<std::string> clicks;  // handler calls after the response
        std::vector<std::string> page;    // actionIds the page received after the response
    };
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

TEST_F(NotificationServiceTest, APageGetsABoundedNumberOfListenersAndANewPageItsOwn) {
    const auto limit = services::NotificationService::kMaxListenersPerPage;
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
    for (uint64_t i = 0; i < limit; ++i) listen(i);
}

TEST_F(NotificationServiceTest, NotificationsNameTheAppsIconAndCarryItsPicture) {
    ok("notify", {{"options", {{"title", "Hi"}}}});
    ASSERT_EQ(posted().size(), 1u);
    const auto& request = posted()[0].request;
    EXPECT_EQ(request.icon_name, "com.velmora.desktop");
    ASSERT_TRUE(request.icon_image);
    EXPECT_EQ(request.icon_image->width, 64u);
    EXPECT_EQ(request.icon_image->rgba.size(), 64u * 64u * 4u);
}
