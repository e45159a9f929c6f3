#include "bridge/page_bridge.h"

#include <map>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "bridge/command_args.h"
#include "bridge/page_scripts.h"
#include "config/app_config.h"
#include "bridge_harness.h"
#include "fake_platform.h"

using namespace velmora;
using velmora::testing::FakePlatform;
using velmora::testing::FakeWindow;

namespace {

// Carries a path, a query and a fragment, so the tests using it also show that admission does not
// hang on a bare address.
constexpr const char* kRemote = "https://app.velmora.chat/channels/1?x=2#m";
constexpr const char* kLocal = "velmora://localhost/index.html";

// Stands in for the notification service: a few commands answered, one with a channel.
struct FakeNotification : framework::Service {
    // The number is how many channel messages register_listener sends before it answers; zero
    // leaves the channel to the test.
    explicit FakeNotification(int messages_per_listener = 0)
        : Service("notification"), messages_(messages_per_listener) {}
    std::optional<framework::CommandResult> handle_command(
        framework::App&, const framework::CommandCall& call) override {
        // Counted before the command is looked at, so unknown and failing commands count too.
        // Tests read zero as "the call was stopped before the service".
        ++calls;
        if (call.command == "is_permission_granted") return nlohmann::json(true);
        if (call.command == "request_permission") return nlohmann::json("granted");
        if (call.command == "notify") return nlohmann::json(nullptr);
        // Thrown on purpose: the bridge has to turn the exception into a failed reply carrying its
        // text, "boom".
        if (call.command == "show") throw std::runtime_error("boom");
        if (call.command == "attach_options") {
            // Remembers the thread, which the main-thread test compares with the platform's own.
            ran_on = std::this_thread::get_id();
            return nlohmann::json(nullptr);
        }
        if (call.command == "register_listener") {
            bridge::CommandArgs args(call);
            // Arguments are read one after the other and the first bad one ends the call, so the
            // error text names a single key. The event is checked before the handler.
            auto event = args.required_string("event");
            if (!event) return framework::CommandResult::reject(event.error());
            auto channel = args.required_channel("handler");
            if (!channel) return framework::CommandResult::reject(channel.error());
            // Sent while the command is still running, so a page can get channel messages from a
            // call whose own answer is not out yet. The counter in the message lets a test compare
            // it with the channel's index.
            for (int i = 0; i < messages_; ++i) channel.value().send({{"n", i}});
            std::lock_guard lock(mutex);
            // Kept so that tests can send on the channel after the command has returned, also
            // after its page is gone. A second registration replaces it.
            captured = channel.value();
            return nlohmann::json(nullptr);
        }
        // No value means the service does not know the command, which the bridge reports as
        // "Command cancel not found" and the like.
        return std::nullopt;
    }
    // With `defer` set, request_permission is answered later, by whoever holds the answer;
    // it is held under the call's "ticket" argument, since the workers take calls in no
    // fixed order.
    bool start_command(framework::App& app, const framework::CommandCall& call,
                       framework::CommandAnswer answer) override {
        // Only this command is put off. It counts itself here because it does not get as far as
        // handle_command, where the others are counted.
        if (defer && call.command == "request_permission") {
            ++calls;
            std::lock_guard lock(mutex);
            // A call without a ticket lands under 0, and a second call with the same ticket would
            // replace the first one's answer. Tests that defer more than one call therefore number
            // them.
            held[call.args.value("ticket", 0)] = std::move(answer);
            return true;
        }
        return Service::start_command(app, call, std::move(answer));
    }
    // The one command the bridge must run on the main thread; the others may go to a worker.
    bool runs_on_main(const std::string& command) const override { return command == "attach_options"; }
    std::thread::id ran_on;
    // Set by the test's thread and read wherever the command is started, hence atomic.
    std::atomic<bool> defer{false};
    std::map<int, framework::CommandAnswer> held;
    int messages_;
    std::atomic<int> calls{0};
    // Guards the held answers and the captured channel, which the service may write on a worker
    // while the test's thread is running.
    std::mutex mutex;
    std::optional<framework::PageChannel> captured;
};

// The bridge in front of the stand-in notification service (or of no service at all).
struct Harness : velmora::testing::BridgeHarness {
    // Not owned: the service goes to the app's builder as a unique_ptr, and this only points at
    // it. It is good for as long as the app is.
    FakeNotification* service = nullptr;

    // The defaults are an admitted remote page, the service present and no channel messages.
    // Passing an executor decides when commands run, and another label puts the bridge on a window
    // that does not exist.
    explicit Harness(std::string url = kRemote, bool with_service = true, int messages = 0,
                     bridge::Executor executor = nullptr, std::string bridge_label = "main")
        : BridgeHarness(
              [&](framework::AppBuilder& builder) {
                  // Captures the constructor's parameters by reference, so it has to run before
                  // the constructor ends; the app is already in use in the body below.
                  if (with_service) builder.service(std::make_unique<FakeNotification>(messages));
              },
              std::move(url), std::move(executor), std::move(bridge_label)) {
        service = app->service<FakeNotification>("notification");
    }
};

// The shape of a failed reply: the call's id, ok false and the error as plain text, with no value
// key.
nlohmann::json failure(uint64_t id, const std::string& text) {
    return {{"id", id}, {"ok", false}, {"error", text}};
}

}  // namespace

TEST(PageBridge, AdmittedCommandIsAnsweredOnceOnTheMainThreadFromAWorker) {
    Harness h;
    h.post(h.message(4, "plugin:notification|is_permission_granted"));
    EXPECT_TRUE(h.replies.empty());  // runs on a worker, answers later
    h.settle();
    EXPECT_EQ(h.only_reply(), (nlohmann::json{{"id", 4}, {"ok", true}, {"value", true}}));
    EXPECT_EQ(h.reply_threads.front(), h.platform->main_thread);

    // Empties the list so that only_reply looks at the second call's answer by itself.
    h.replies.clear();
    h.post(h.message(5, "plugin:notification|request_permission"));
    h.settle();
    EXPECT_EQ(h.only_reply(), (nlohmann::json{{"id", 5}, {"ok", true}, {"value", "granted"}}));
}

TEST(PageBridge, ACommandOfTheMainThreadRunsAsItsMessageArrivesAndIsAnsweredLikeTheOthers) {
    Harness h;
    // Nothing is drained or waited for before the checks below, so a command handed to a worker
    // would fail them.
    h.post(h.message(6, "plugin:notification|attach_options"));
    // Run before the page's next message is looked at; the answer still comes on a later turn.
    EXPECT_EQ(h.service->calls, 1);
    EXPECT_EQ(h.service->ran_on, h.platform->main_thread);
    h.settle();
    EXPECT_EQ(h.only_reply(), (nlohmann::json{{"id", 6}, {"ok", true}, {"value", nullptr}}));
}

TEST(PageBridge, ACommandAnsweredLaterHoldsNoWorkerAndIsAnsweredOnce) {
    Harness h;
    // Has to come before the posts: a worker may take the first call as soon as it is posted.
    h.service->defer = true;
    h.post(h.message(1, "plugin:notification|request_permission", {{"ticket", 1}}));
    h.post(h.message(2, "plugin:notification|request_permission", {{"ticket", 2}}));
    // Both workers are free again: a later call is answered while the two wait.
    h.post(h.message(3, "plugin:notification|is_permission_granted"));
    // Two calls stay unanswered here on purpose, so the test waits for the first reply instead of
    // for everything. The bound is 20000 turns of 200 microseconds, about four seconds, after
    // which a blocked worker shows as a failure and not as a hang.
    for (int i = 0; i < 20000 && h.replies.empty(); ++i) {
        h.platform->drain();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(h.replies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(h.replies[0]),
              (nlohmann::json{{"id", 3}, {"ok", true}, {"value", true}}));
    EXPECT_EQ(h.bridge->pending_calls(), 2u);
    std::map<int, framework::CommandAnswer> held;
    {
        std::lock_guard lock(h.service->mutex);
        // Copied under the lock and used after it is released, so no answer is given while the
        // service's mutex is held.
        held = h.service->held;
    }
    ASSERT_EQ(held.size(), 2u);
    ASSERT_TRUE(held.count(1) && held.count(2));
    // Answered from another thread, one of them twice: the page hears each once, on the
    // main thread.
    std::thread([&] {
        held[2](framework::CommandResult::reject("denied"));
        held[1](nlohmann::json("granted"));
        // Must be dropped: with it the page would get four replies, and "again" could take the
        // place of "granted".
        held[1](nlohmann::json("again"));
    }).join();
    h.settle();
    ASSERT_EQ(h.replies.size(), 3u);
    // A set, because the order of the two late replies is not part of what is promised. Comparing
    // dumped text works since the JSON library writes object keys in sorted order.
    std::set<std::string> later{h.replies[1], h.replies[2]};
    EXPECT_EQ(later, (std::set<std::string>{
                         nlohmann::json{{"id", 1}, {"ok", true}, {"value", "granted"}}.dump(),
                         failure(2, "denied").dump()}));
    for (auto thread : h.reply_threads) EXPECT_EQ(thread, h.platform->main_thread);
    EXPECT_EQ(h.bridge->pending_calls(), 0u);
}

TEST(PageBridge, RefusalsAndNotFoundTexts) {
    struct Case {
        std::string url;
        std::string cmd;
        nlohmann::json args;
        std::string error;
        bool reaches_service;
    };
    // Three outcomes are told apart. A refusal quotes the whole command and does not reach the
    // service. A command that is admitted but unknown is reported by the part after the bar:
    // "plugin:notification|cancel" gives "Command cancel not found". An admitted command with bad
    // arguments, or one that throws, gives the service's own text. The address with an "@" has
    // evil.test as its host; what stands before the sign is user information.
    const Case cases[] = {
        {kRemote,
         "plugin:autostart|enable",
         {},
         "Command plugin:autostart|enable not allowed by ACL",
         false},
        {kRemote,
         "plugin:opener|open_url",
         {{"url", "https://x.test/"}},
         "Command plugin:opener|open_url not allowed by ACL",
         false},
        {kRemote,
         "plugin:window-state|save_window_state",
         {{"flags", 63}},
         "Command plugin:window-state|save_window_state not allowed by ACL",
         false},
        {kRemote,
         "plugin:window|start_dragging",
         {},
         "Command plugin:window|start_dragging not allowed by ACL",
         false},
        {kRemote,
         "plugin:nosuch|thing",
         {},
         "Command plugin:nosuch|thing not allowed by ACL",
         false},
        {kRemote, "greet", {}, "Command greet not allowed by ACL", false},
        {"https://www.velmora.chat/",
         "plugin:notification|notify",
         {},
         "Command plugin:notification|notify not allowed by ACL",
         false},
        {"https://velmora.chat/",
         "plugin:notification|is_permission_granted",
         {},
         "Command plugin:notification|is_permission_granted not allowed by ACL",
         false},
        {"http://app.velmora.chat/",
         "plugin:notification|notify",
         {},
         "Command plugin:notification|notify not allowed by ACL",
         false},
        {"https://app.velmora.chat@evil.test/",
         "plugin:notification|notify",
         {},
         "Command plugin:notification|notify not allowed by ACL",
         false},
        {kRemote, "plugin:notification|cancel", {}, "Command cancel not found", true},
        {kRemote, "plugin:notification|get_pending", {}, "Command get_pending not found", true},
        {kLocal, "plugin:notification|cancel", {}, "Command cancel not found", true},
        {kLocal, "greet", {}, "Command greet not found", false},
        {kLocal,
         "plugin:autostart|enable",
         {},
         "Command plugin:autostart|enable not allowed by ACL",
         false},
        {kRemote,
         "plugin:notification|register_listener",
         {{"event", "actionPerformed"}},
         "command register_listener missing required key handler",
         true},
        {kRemote,
         "plugin:notification|register_listener",
         {{"event", 3}, {"handler", {{"__velmoraChannel", 1}}}},
         "invalid args `event` for command `register_listener`: invalid type: integer `3`, "
         "expected a string",
         true},
        {kRemote, "plugin:notification|show", {}, "boom", true},
    };
    for (const auto& c : cases) {
        Harness h(c.url);
        // Rows written with empty braces hold a JSON null, but a message's arguments must be an
        // object, so null is swapped for an empty one.
        h.post(h.message(11, c.cmd, c.args.is_null() ? nlohmann::json::object() : c.args));
        h.settle();
        EXPECT_EQ(h.only_reply(), failure(11, c.error)) << c.cmd << " from " << c.url;
        EXPECT_EQ(h.service->calls > 0, c.reaches_service) << c.cmd << " from " << c.url;
    }
}

TEST(PageBridge, GrantedCommandOfAnAbsentServiceIsNotFound) {
    // The check goes by what is granted, not by which services exist, so the call passes it and
    // fails only at the lookup. The text is "not found" and not the refusal.
    Harness h(kRemote, /*with_service=*/false);
    h.post(h.message(2, "plugin:notification|notify", {{"options", {{"title", "t"}}}}));
    h.settle();
    EXPECT_EQ(h.only_reply(), failure(2, "Command notify not found"));
}

// A call is judged by the document that sent it, as the engine committed it: not by what
// the view shows meanwhile (a provisional load), and never for a document that is no longer
// the committed one or is being replaced.
TEST(PageBridge, CallsAreJudgedByTheCommittedUrlOfTheSendingDocument) {
    // Kept as dumped text because the replies below are compared as raw strings.
    const std::string refused =
        failure(1, "Command plugin:notification|notify not allowed by ACL").dump();
    const std::string admitted = nlohmann::json{{"id", 1}, {"ok", true}, {"value", nullptr}}.dump();
    struct Case {
        const char* name;
        std::string committed;  // what the engine committed last
        std::string sender;     // the document the call says it comes from
        std::string view_url;   // what the view reports meanwhile
        int state;              // 0 settled, 1 another load started, 2 that load failed
        bool admitted;
    };
    const std::string app_url = "https://app.velmora.chat/c/1";
    const Case cases[] = {
        {"app document", app_url, app_url, app_url, 0, true},
        {"www document", "https://www.velmora.chat/", "https://www.velmora.chat/",
         "https://www.velmora.chat/", 0, false},
        {"provisional foreign load in the view", app_url, app_url, "https://evil.test/", 0, true},
        {"provisional app load, www document", "https://www.velmora.chat/",
         "https://www.velmora.chat/", app_url, 0, false},
        {"the previous document", app_url, "https://app.velmora.chat/c/0", app_url, 0, false},
        {"a frame claiming the top's address", "https://www.velmora.chat/", app_url, app_url, 0,
         false},
        {"no document named", app_url, "", app_url, 0, false},
        {"document being replaced", app_url, app_url, app_url, 1, false},
        {"replacement failed, document stays", app_url, app_url, app_url, 2, true},
    };
    for (const auto& c : cases) {
        Harness h(c.committed);
        h.doc = c.sender;
        // Set after the harness is built, so the view's address can differ from the committed one.
        // Verdicts must follow the latter.
        h.window->view.url = c.view_url;
        // State 2 goes through both calls: the document is first marked as leaving, then as
        // staying after all, and must be admitted again. State 1 stops halfway and is refused.
        if (c.state >= 1) h.bridge->document_leaving();
        if (c.state == 2) h.bridge->document_stays();
        h.post(h.message(1, "plugin:notification|notify"));
        h.settle();
        ASSERT_EQ(h.replies.size(), 1u) << c.name;
        EXPECT_EQ(h.replies[0], c.admitted ? admitted : refused) << c.name;
    }

    // Nothing else written into the message counts as where it comes from.
    Harness h(app_url);
    std::string claimed = h.message(1, "plugin:notification|notify");
    // Put in just before the closing brace, so the message is still valid JSON with one field too
    // many. It is refused for that field rather than having the field ignored.
    claimed.insert(claimed.size() - 1, ",\"url\":\"https://app.velmora.chat/\"");
    h.post(claimed);
    h.settle();
    EXPECT_EQ(h.only_reply(), failure(1, "invalid message: unknown field"));
}

// An address is not an origin: the document at the app's address (or at a local page's)
// is answered only when its own world read the origin that address gives. An upload served
// there with `Content-Security-Policy: sandbox allow-scripts` reads "null".
TEST(PageBridge, CallsAreJudgedByTheSendingDocumentsOriginAsWell) {
    const std::string app_url = "https://app.velmora.chat/files/upload.html?dl=1";
    struct Case {
        const char* name;
        std::string url;
        std::string origin;
        bool admitted;
    };
    const Case cases[] = {
        {"the app", app_url, "https://app.velmora.chat", true},
        {"an opaque origin at the app's address", app_url, "null", false},
        {"no origin named", app_url, "", false},
        {"another origin", app_url, "https://www.velmora.chat", false},
        {"the app's origin on another port", app_url, "https://app.velmora.chat:8443", false},
        {"the origin written as a URL", app_url, "https://app.velmora.chat/", false},
        {"a local page", kLocal, "velmora://localhost", true},
        {"an opaque local page", kLocal, "null", false},
        {"the app's origin claimed by a local page", kLocal, "https://app.velmora.chat", false},
    };
    for (const auto& c : cases) {
        Harness h(c.url);
        h.origin = c.origin;
        h.post(h.message(1, "plugin:notification|is_permission_granted"));
        h.settle();
        ASSERT_EQ(h.replies.size(), 1u) << c.name;
        const nlohmann::json expected =
            c.admitted ? nlohmann::json{{"id", 1}, {"ok", true}, {"value", true}}
                       : failure(1, "Command plugin:notification|is_permission_granted "
                                    "not allowed by ACL");
        EXPECT_EQ(nlohmann::json::parse(h.replies[0]), expected) << c.name;
        // A refused call never reaches the service.
        EXPECT_EQ(h.service->calls.load(), c.admitted ? 1 : 0) << c.name;
    }
}

// The check's answers are kept for the document that got them: the same bridge judges the
// same command again for another origin of that document and for every later document.
TEST(PageBridge, AnAnswerOfTheCheckHoldsForItsDocumentAndOriginOnly) {
    const std::string app_url = "https://app.velmora.chat/c/1";
    const std::string www_url = "https://www.velmora.chat/";
    struct Step {
        const char* name;
        std::string commit;  // committed before the call; "" keeps the document
        std::string origin;
        bool admitted;
    };
    // One bridge takes all the steps in this order, so each row runs against whatever the earlier
    // rows left behind. The second and third rows are the core: an answer kept for one origin must
    // not serve another origin of the same document, in either direction.
    const Step steps[] = {
        {"the app", app_url, "https://app.velmora.chat", true},
        {"the same document, opaque", "", "null", false},
        {"the same document, its origin again", "", "https://app.velmora.chat", true},
        {"the www host", www_url, "https://www.velmora.chat", false},
        {"the www host claiming the app's origin", "", "https://app.velmora.chat", false},
        {"the app again", app_url, "https://app.velmora.chat", true},
        {"after the page went away", "gone", "https://app.velmora.chat", false},
        {"an upload at the app's address", app_url, "null", false},
        {"the next app document", app_url, "https://app.velmora.chat", true},
    };
    Harness h(app_url);
    uint64_t id = 0;
    for (const auto& step : steps) {
        if (step.commit == "gone") {
            // "gone" is a marker, not an address. The harness goes on naming the previous
            // document, which the bridge no longer holds as committed, so even the right origin is
            // refused.
            h.bridge->page_replaced();
        } else if (!step.commit.empty()) {
            h.doc = step.commit;
            h.bridge->document_committed(step.commit);
        }
        h.origin = step.origin;
        // Replies pile up over the steps, so each step checks that exactly one was added and reads
        // the last.
        const size_t before = h.replies.size();
        h.post(h.message(++id, "plugin:notification|is_permission_granted"));
        h.settle();
        ASSERT_EQ(h.replies.size(), before + 1) << step.name;
        const nlohmann::json expected =
            step.admitted ? nlohmann::json{{"id", id}, {"ok", true}, {"value", true}}
                          : failure(id, "Command plugin:notification|is_permission_granted "
                                        "not allowed by ACL");
        EXPECT_EQ(nlohmann::json::parse(h.replies.back()), expected) << step.name;
    }
    // A page that names many commands it may not call is still judged on each of them.
    for (int i = 0; i < 300; ++i) {
        // Each name is new, so none of these can be settled by an answer kept from before. The
        // known command posted after them must still be admitted.
        h.post(h.message(++id, "plugin:notification|x" + std::to_string(i)));
    }
    h.post(h.message(++id, "plugin:notification|is_permission_granted"));
    h.settle();
    EXPECT_EQ(nlohmann::json::parse(h.replies.back()),
              (nlohmann::json{{"id", id}, {"ok", true}, {"value", true}}));
}

// A message without the key is refused unread and reported once per document, without
// either key.
TEST(PageBridge, WrongKeyIsDroppedAndReportedOncePerDocumentWithoutAnyKey) {
    Harness h;
    const std::string forged = "ffffffffffffffffffffffffffffffff";
    // A wrong key, no key, an empty body and a long run of brackets. The last stays one byte under
    // the size limit, so its length is no reason to turn it away; it fails because no key can be
    // found in it.
    const std::string bodies[] = {
        h.message(1, "plugin:notification|is_permission_granted", {}, &forged),
        std::string(R"({"id":1,"cmd":"plugin:notification|notify","args":{}})"),
        "",
        std::string(bridge::kMaxMessageBytes - 1, '['),
    };
    ::testing::internal::CaptureStderr();
    for (const auto& body : bodies) h.post(body);
    h.settle();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(h.replies.empty());
    // Each report is one line, so a single newline for four refused bodies shows that the later
    // three were silent.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("bridge key"), std::string::npos) << err;
    EXPECT_EQ(err.find(h.app->bridge_key()), std::string::npos);
    EXPECT_EQ(err.find(forged), std::string::npos);
    // The two searches above look for the exact keys; this one catches any run of 32 lowercase hex
    // digits, whoever it belongs to.
    EXPECT_FALSE(std::regex_search(err, std::regex("[0-9a-f]{32}"))) << err;

    // The next document gets its own line.
    h.bridge->document_committed("https://app.velmora.chat/next");
    ::testing::internal::CaptureStderr();
    for (const auto& body : bodies) h.post(body);
    // Read without settling: the report is written while the message is being handled, not on a
    // later turn.
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(h.service->calls, 0);
}

// A document may have a bounded number of calls waiting; past it a call fails at once with
// a clear text, and the next document starts from none.
TEST(PageBridge, CallsInFlightAreBoundedPerDocument) {
    // The executor only stores its tasks, so an admitted call stays in flight until the test runs
    // its task. The list is shared between the executor and the test.
    auto held = std::make_shared<std::vector<std::function<void()>>>();
    Harness h(kRemote, true, 0,
              [held](std::function<void()> task) { held->push_back(std::move(task)); });
    const size_t limit = bridge::PageBridge::kMaxCallsInFlight;
    // With a limit of 64 this posts 67 calls: ids 1 to 64 become tasks, and 65, 66 and 67 fail at
    // once without running or draining anything.
    for (size_t i = 0; i < limit + 3; ++i)
        h.post(h.message(i + 1, "plugin:notification|is_permission_granted"));
    EXPECT_EQ(held->size(), limit);
    ASSERT_EQ(h.replies.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(h.replies[0]),
              failure(limit + 1, bridge::PageBridge::too_many_calls_text()));
    EXPECT_EQ(bridge::PageBridge::too_many_calls_text(),
              "Too many calls in flight: at most 64 calls may wait for an answer");

    // One answer makes room for one more.
    (*held)[0]();
    // The task alone does not deliver the reply; it reaches the page when the main thread drains,
    // which makes four replies.
    h.platform->drain();
    ASSERT_EQ(h.replies.size(), 4u);
    // Call 100 takes the place just freed and becomes a task. Call 101 finds all 64 places taken
    // again and is refused on the spot.
    h.post(h.message(100, "plugin:notification|is_permission_granted"));
    h.post(h.message(101, "plugin:notification|is_permission_granted"));
    EXPECT_EQ(held->size(), limit + 1);
    ASSERT_EQ(h.replies.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(h.replies[4]),
              failure(101, bridge::PageBridge::too_many_calls_text()));

    // A new document starts with none in flight; the old document's answers do not count
    // against it.
    h.bridge->document_committed(kRemote);
    // Starts at 1 because the first task has already run. These 64 belong to the document before
    // the commit; if their answers were still counted, the new document's own count would be wrong
    // below.
    for (size_t i = 1; i < held->size(); ++i) (*held)[i]();
    held->clear();
    h.platform->drain();
    for (size_t i = 0; i < limit; ++i)
        h.post(h.message(200 + i, "plugin:notification|is_permission_granted"));
    // All 64 of the new document's calls were taken, so it began from zero. The next call, 999,
    // adds no task, so the limit holds for it too.
    EXPECT_EQ(held->size(), limit);
    h.post(h.message(999, "plugin:notification|is_permission_granted"));
    EXPECT_EQ(held->size(), limit);
    for (auto& task : *held) task();
    held->clear();
    h.platform->drain();
}

TEST(PageBridge, MalformedMessagesAreRejectedWithAnIdOrDroppedAndRunNothing) {
    Harness h;
    // The later rows carry the right key, so what fails there is the shape of the message and not
    // the key.
    const std::string key = h.app->bridge_key();
    struct Case {
        std::string body;
        bool answered;
    };
    // A failure can only be sent back to a numeric id. Without an id, or with "1" as a string, the
    // message is dropped. With id 3, a numeric command, arguments given as an array or an unknown
    // field each get an error reply.
    const Case cases[] = {
        {"", false},
        {"{}", false},
        {"[1,2]", false},
        {std::string(bridge::kMaxMessageBytes + 10, 'x'), false},
        {R"({"key":")" + key + R"(","cmd":"plugin:notification|notify","args":{}})", false},
        {R"({"key":")" + key + R"(","id":"1","cmd":"plugin:notification|notify","args":{}})",
         false},
        {R"({"key":")" + key + R"(","id":3,"cmd":7,"args":{}})", true},
        {R"({"key":")" + key + R"(","id":3,"cmd":"plugin:notification|notify","args":[]})", true},
        {R"({"key":")" + key + R"(","id":3,"cmd":"plugin:notification|notify","args":{},"x":1})",
         true},
    };
    for (const auto& c : cases) {
        h.replies.clear();
        h.post(c.body);
        h.settle();
        EXPECT_EQ(h.replies.size(), c.answered ? 1u : 0u) << c.body.substr(0, 100);
        if (c.answered && !h.replies.empty()) {
            auto r = nlohmann::json::parse(h.replies[0]);
            EXPECT_EQ(r["id"], 3);
            EXPECT_EQ(r["ok"], false);
            EXPECT_TRUE(r["error"].is_string());
        }
    }
    EXPECT_EQ(h.service->calls, 0);
}

TEST(PageBridge, ManyConcurrentCallsAreEachAnsweredExactlyOnce) {
    Harness h;
    constexpr uint64_t kCalls = 300;
    for (uint64_t id = 1; id <= kCalls; ++id) {
        // Odd ids ask for a command that succeeds and even ids for one the service does not know,
        // so both kinds of answer are mixed.
        h.post(h.message(id, id % 2 ? "plugin:notification|notify" : "plugin:notification|cancel"));
    }
    h.settle();
    ASSERT_EQ(h.replies.size(), kCalls);
    // 300 replies holding 300 different ids, the lowest 1 and the highest 300, leave no room for a
    // missing or doubled one. Only ids are compared, so a call turned away because too many were
    // in flight counts as answered too.
    std::set<uint64_t> ids;
    for (const auto& r : h.replies) ids.insert(nlohmann::json::parse(r)["id"].get<uint64_t>());
    EXPECT_EQ(ids.size(), kCalls);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), kCalls);
    for (auto t : h.reply_threads) EXPECT_EQ(t, h.platform->main_thread);
}

TEST(PageBridge, AnswerForABridgeThatIsGoneIsDropped) {
    // Declared before the harness, so it outlives the executor that refers to it.
    std::vector<std::function<void()>> held;
    Harness h(kRemote, true, 0,
              [&held](std::function<void()> task) { held.push_back(std::move(task)); });
    h.post(h.message(1, "plugin:notification|notify"));
    ASSERT_EQ(held.size(), 1u);
    h.bridge.reset();  // the window and its handler went away
    // The task runs after its bridge is destroyed and so must not rely on it. The command is still
    // carried out, as the count of 1 shows; only the reply is lost.
    held.front()();
    h.platform->drain();
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(h.service->calls, 1);
}

TEST(PageBridge, CallsForAWindowThatDoesNotExistAreDropped) {
    // No window has this label. The message comes from an admitted document, yet it is dropped
    // before the service and without a reply.
    Harness h(kRemote, true, 0, nullptr, "elsewhere");
    h.post(h.message(1, "plugin:notification|notify"));
    h.settle();
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(h.service->calls, 0);
}

TEST(PageBridge, ChannelMessagesReachThePageInSendOrderWithIndexes) {
    constexpr int kMessages = 200;
    Harness h(kRemote, true, kMessages);
    h.post(h.message(1, "plugin:notification|register_listener",
                     {{"event", "actionPerformed"}, {"handler", {{"__velmoraChannel", 42}}}}));
    h.settle();
    EXPECT_EQ(h.only_reply(), (nlohmann::json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
    // All 200 messages were sent inside the one command, and each is a script of its own. They are
    // not merged.
    ASSERT_EQ(h.window->view.scripts_run.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        // The numbers passed to deliver are the channel's id from the page, then the message's
        // index, starting at 0. Here the index equals the message's own counter.
        EXPECT_EQ(h.window->view.scripts_run[i], "window.__VELMORA_INTERNALS__.deliver(42," +
                                                     std::to_string(i) +
                                                     ",{\"n\":" + std::to_string(i) + "})");
    }
}

TEST(PageBridge, ChannelSendsFromManyThreadsKeepEachSendersOrderAndIndexes) {
    Harness h;
    h.post(h.message(1, "plugin:notification|register_listener",
                     {{"event", "e"}, {"handler", {{"__velmoraChannel", 7}}}}));
    h.settle();
    ASSERT_TRUE(h.service->captured);
    // Each sender gets its own copy, and the copies still share one run of indexes: the scripts
    // below are numbered 0 to 399 across all four threads.
    framework::PageChannel channel = *h.service->captured;
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([channel, t] {
            for (int i = 0; i < kEach; ++i) channel.send({{"t", t}, {"i", i}});
        });
    }
    // Joined before draining, so every message is queued by the time the main thread runs any of
    // them.
    for (auto& s : senders) s.join();
    h.platform->drain();
    const auto& run = h.window->view.scripts_run;
    ASSERT_EQ(run.size(), static_cast<size_t>(kThreads * kEach));
    std::regex shape(R"(window\.__VELMORA_INTERNALS__\.deliver\(7,(\d+),(\{.*\})\))");
    // Starts at -1 so that each sender's first message, with i of 0, fits the same "one more than
    // the last" test as the rest.
    std::vector<int> last(kThreads, -1);
    for (size_t k = 0; k < run.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(run[k], m, shape)) << run[k];
        EXPECT_EQ(std::stoul(m[1].str()), k);  // evaluated in index order
        auto msg = nlohmann::json::parse(m[2].str());
        int t = msg["t"], i = msg["i"];
        EXPECT_EQ(i, last[t] + 1);  // each sender's messages stay in its order
        last[t] = i;
    }
}

TEST(PageBridge, DeliveryScriptEmbedsTheMessageAsJson) {
    // The closing tag and the U+2028 separator pass through as they are: the script holds the
    // plain JSON text with no extra escaping.
    EXPECT_EQ(bridge::channel_delivery_script(7, 3, {{"a", "</script>\u2028"}}),
              "window.__VELMORA_INTERNALS__.deliver(7,3,{\"a\":\"</script>\u2028\"})");
    // The JSON library throws on invalid UTF-8 by default. Here the bad byte has to become the
    // replacement character instead, so the message is still delivered.
    EXPECT_EQ(bridge::channel_delivery_script(1, 0, std::string("\xff")),
              "window.__VELMORA_INTERNALS__.deliver(1,0,\"\xEF\xBF\xBD\")");
}

TEST(PageScripts, KeyIsPlacedInThePrivateWorldOnlyAndOrderIsFixed) {
    const std::string key = "00112233445566778899aabbccddeeff";
    auto scripts = bridge::bridge_scripts(key);
    // The checks below go by position, so adding or moving a script in either world breaks them.
    // The scripts run in the order of these lists.
    ASSERT_EQ(scripts.private_world.size(), 2u);
    ASSERT_EQ(scripts.page_world.size(), 3u);
    const std::string& world = scripts.private_world[0];
    EXPECT_NE(world.find("const key = '" + key + "'"), std::string::npos);
    // The placeholder must be gone: left in place, the page's calls would carry it instead of the
    // key.
    EXPECT_EQ(world.find("@VELMORA_BRIDGE_KEY@"), std::string::npos);
    EXPECT_NE(world.find("messageHandlers"), std::string::npos);
    EXPECT_NE(scripts.private_world[1].find("MutationObserver"), std::string::npos);
    EXPECT_NE(scripts.page_world[0].find("__VELMORA_INTERNALS__"), std::string::npos);
    EXPECT_NE(scripts.page_world[1].find("__VELMORA_DESKTOP__"), std::string::npos);
    EXPECT_NE(scripts.page_world[2].find("__VELMORA__"), std::string::npos);
    // Nothing the page's world runs holds the key or names the handler.
    for (const auto& script : scripts.page_world) {
        EXPECT_EQ(script.find(key), std::string::npos);
        EXPECT_EQ(script.find("messageHandlers"), std::string::npos);
    }
    EXPECT_EQ(scripts.private_world[1].find(key), std::string::npos);
    // The key is written between single quotes in the script, so one with a quote in it would end
    // the string early. Such a key, and an empty one, are refused by throwing.
    EXPECT_THROW(bridge::bridge_scripts("'; alert(1); '"), std::invalid_argument);
    EXPECT_THROW(bridge::bridge_scripts(""), std::invalid_argument);
}

TEST(PageBridge, ChannelsOfAPageThatIsGoneAreClosedAndNeverReachTheNextPage) {
    Harness h;
    h.post(h.message(1, "plugin:notification|register_listener",
                     {{"event", "e"}, {"handler", {{"__velmoraChannel", 3}}}}));
    h.settle();
    ASSERT_TRUE(h.service->captured);
    // A copy taken while the page is alive. Closing has to reach it all the same, as the sends
    // below go through it.
    framework::PageChannel old_channel = *h.service->captured;

    // Sent while the page lived, still queued for the main thread when the page goes.
    old_channel.send({{"late", true}});
    h.bridge->page_replaced();
    h.platform->drain();
    // Sent after the page went.
    old_channel.send({{"later", true}});
    h.platform->drain();
    EXPECT_TRUE(old_channel.closed());
    EXPECT_TRUE(h.window->view.scripts_run.empty());

    // The next page's channels work, even one with the same number.
    h.bridge->document_committed(h.doc);
    h.post(h.message(2, "plugin:notification|register_listener",
                     {{"event", "e"}, {"handler", {{"__velmoraChannel", 3}}}}));
    h.settle();
    // Read again because the second registration replaced the captured channel.
    framework::PageChannel new_channel = *h.service->captured;
    EXPECT_FALSE(new_channel.closed());
    new_channel.send({{"fresh", true}});
    h.platform->drain();
    // Exactly one script: the two messages sent for the old page stay lost even though a channel
    // with the same number is open now. The index starts again from 0.
    ASSERT_EQ(h.window->view.scripts_run.size(), 1u);
    EXPECT_EQ(h.window->view.scripts_run[0],
              "window.__VELMORA_INTERNALS__.deliver(3,0,{\"fresh\":true})");
}

namespace {

// What one message got back: its replies (at most one may ever come), and whether the bridge
// still holds its reply.
struct Sent {
    // A list rather than a single value, so that an unwanted second reply would be seen.
    std::vector<nlohmann::json> replies;
    // A token used only for its count. This struct holds one reference and the reply callback
    // another, so a count of 1 means the bridge has let go of the callback.
    std::shared_ptr<int> held = std::make_shared<int>(0);
    bool released() const { return held.use_count() == 1; }
};

// Posts a batch as the bridge's page script writes it, from the document `doc`. `calls` is
// an array (one call alone in braces would be taken for the call itself).
std::shared_ptr<Sent> post_batch(velmora::testing::BridgeHarness& h, const nlohmann::json& calls,
                                 const std::string& doc) {
    auto sent = std::make_shared<Sent>();
    // Put together by hand, since a batch names its key, document and origin once for all its
    // calls. The origin is worked out from the address, so it agrees with the document by default.
    std::string text = "{\"key\":" + nlohmann::json(h.app->bridge_key()).dump() +
                       ",\"doc\":" + nlohmann::json(doc).dump() +
                       ",\"origin\":" + nlohmann::json(bridge::address_origin(doc)).dump() +
                       ",\"calls\":" + calls.dump() + "}";
    // The callback refers to the result weakly, so a reply the bridge still holds does not keep it
    // alive, and one that comes after the test dropped it is ignored.
    std::weak_ptr<Sent> weak = sent;
    h.bridge->handle_message(text, [weak, token = sent->held](const std::string& reply) {
        if (auto s = weak.lock()) s->replies.push_back(nlohmann::json::parse(reply));
    });
    return sent;
}

nlohmann::json call_of(uint64_t id, const std::string& cmd,
                       const nlohmann::json& args = nlohmann::json::object()) {
    return {{"id", id}, {"cmd", cmd}, {"args", args}};
}

// "more" is true while calls of the document are still unanswered after this reply, and the page's
// script needs it to know whether to send another message.
nlohmann::json batch_reply(bool more, const std::vector<nlohmann::json>& answers) {
    return {{"more", more}, {"answers", answers}};
}

const nlohmann::json kGranted = nlohmann::json{{"ok", true}, {"value", true}};

nlohmann::json granted(uint64_t id) {
    auto j = kGranted;
    j["id"] = id;
    return j;
}

}  // namespace

TEST(PageBridgeBatch, AnswersGoBackAsTheyAreReadyAndASlowCallHoldsBackNoOther) {
    auto tasks = std::make_shared<std::vector<std::function<void()>>>();
    Harness h(kRemote, true, 0,
              [tasks](std::function<void()> task) { tasks->push_back(std::move(task)); });
    h.service->defer = true;
    const std::string granted_cmd = "plugin:notification|is_permission_granted";
    // Five entries, five fates: put off by the service, answered quickly, refused by the check,
    // given a numeric command, and lacking an id.
    auto first = post_batch(h,
                            {call_of(1, "plugin:notification|request_permission", {{"ticket", 1}}),
                             call_of(2, granted_cmd), call_of(3, "plugin:nosuch|thing"),
                             {{"id", 4}, {"cmd", 7}}, {{"cmd", "no id"}}},
                            h.doc);
    // What is known at once goes at once, in the batch's own reply; the two that run are
    // still to come.
    ASSERT_EQ(first->replies.size(), 1u);
    // Only 3 and 4 are in the reply. The entry without an id is passed over in silence, as there
    // is nothing to address an answer to, and "more" is true because 1 and 2 are still running.
    EXPECT_EQ(first->replies[0],
              batch_reply(true, {failure(3, bridge::PermissionCheck::refusal("plugin:nosuch|thing")),
                                 failure(4, "invalid message: `cmd` must be a string")}));
    ASSERT_EQ(tasks->size(), 2u);
    // Running the task of call 1 only parks its answer in the service; the task of call 2 produces
    // one. The first batch has already used its reply, so that answer has to be kept.
    for (auto& task : *tasks) task();
    h.platform->drain();
    // The quick call's answer waits for a message to go back in; the page's script sends one.
    auto second = post_batch(h, nlohmann::json::array(), h.doc);
    ASSERT_EQ(second->replies.size(), 1u);
    EXPECT_EQ(second->replies[0], batch_reply(true, {granted(2)}));
    // The slow one comes in the next reply, when it is ready.
    auto third = post_batch(h, nlohmann::json::array(), h.doc);
    // Call 1 is still parked, so draining brings nothing and the third message stays open as the
    // way back for it.
    h.platform->drain();
    EXPECT_TRUE(third->replies.empty());
    framework::CommandAnswer slow;
    {
        std::lock_guard lock(h.service->mutex);
        slow = h.service->held.at(1);
    }
    std::thread([&] { slow(nlohmann::json("granted")); }).join();
    h.platform->drain();
    ASSERT_EQ(third->replies.size(), 1u);
    EXPECT_EQ(third->replies[0],
              batch_reply(false, {{{"id", 1}, {"ok", true}, {"value", "granted"}}}));
    EXPECT_EQ(h.bridge->pending_calls(), 0u);
    // Each message was replied to once, and a used reply must not be kept.
    for (const auto& sent : {first, second, third}) EXPECT_TRUE(sent->released());
}

TEST(PageBridgeBatch, AnswersReadyTogetherShareOneReply) {
    auto tasks = std::make_shared<std::vector<std::function<void()>>>();
    Harness h(kRemote, true, 0,
              [tasks](std::function<void()> task) { tasks->push_back(std::move(task)); });
    std::vector<nlohmann::json> calls;
    std::vector<nlohmann::json> expected;
    // Forty is under the limit of 64, so no call is refused and nothing can be answered at once.
    for (uint64_t id = 1; id <= 40; ++id) {
        calls.push_back(call_of(id, "plugin:notification|is_permission_granted"));
        expected.push_back(granted(id));
    }
    auto sent = post_batch(h, calls, h.doc);
    auto poll = post_batch(h, nlohmann::json::array(), h.doc);
    // An empty reply would be wasted here: with every call admitted and none finished, the bridge
    // holds on to it.
    EXPECT_TRUE(sent->replies.empty());
    ASSERT_EQ(tasks->size(), 40u);
    // All of them answer before the main thread next runs: one reply carries them all, the
    // oldest waiting one; the other still waits.
    for (auto& task : *tasks) task();
    h.platform->drain();
    ASSERT_EQ(sent->replies.size(), 1u);
    EXPECT_EQ(sent->replies[0], batch_reply(false, expected));
    EXPECT_TRUE(poll->replies.empty());
    // One message was enough for all forty answers, so the second one's reply is not used up and
    // remains with the bridge.
    EXPECT_FALSE(poll->released());
}

TEST(PageBridgeBatch, ABatchOfADocumentNotCommittedIsAnsweredByItselfAndAnEmptyOneNotAtAll) {
    Harness h;
    const std::string other = "https://app.velmora.chat/other";
    const std::string cmd = "plugin:notification|is_permission_granted";
    auto stale = post_batch(h, {call_of(1, cmd), call_of(2, cmd)}, other);
    ASSERT_EQ(stale->replies.size(), 1u);
    // Both calls fail in the batch's own reply, with "more" false, because nothing from this
    // document is running.
    EXPECT_EQ(stale->replies[0],
              batch_reply(false, {failure(1, bridge::PermissionCheck::refusal(cmd)),
                                  failure(2, bridge::PermissionCheck::refusal(cmd))}));
    // Nothing would ever come for it: not held.
    auto empty = post_batch(h, nlohmann::json::array(), other);
    EXPECT_TRUE(empty->replies.empty());
    EXPECT_TRUE(empty->released());

    // The committed document on its way out is refused too, and hears it at once.
    h.bridge->document_leaving();
    auto leaving = post_batch(h, nlohmann::json::array({call_of(3, cmd)}), h.doc);
    ASSERT_EQ(leaving->replies.size(), 1u);
    EXPECT_EQ(leaving->replies[0],
              batch_reply(false, {failure(3, bridge::PermissionCheck::refusal(cmd))}));
    // Neither the stale document nor the leaving one got a command as far as the service.
    EXPECT_EQ(h.service->calls, 0);
}

TEST(PageBridgeBatch, RepliesWaitingWhenThePageGoesAreReleasedAndItsAnswersGoNowhere) {
    auto tasks = std::make_shared<std::vector<std::function<void()>>>();
    Harness h(kRemote, true, 0,
              [tasks](std::function<void()> task) { tasks->push_back(std::move(task)); });
    const std::string cmd = "plugin:notification|is_permission_granted";
    auto old_batch = post_batch(h, nlohmann::json::array({call_of(1, cmd)}), h.doc);
    auto old_poll = post_batch(h, nlohmann::json::array(), h.doc);
    // The same address is committed again, and it still counts as a new document. Comparing
    // addresses would not be enough to tell the old calls from the new.
    h.bridge->document_committed(kRemote);
    EXPECT_TRUE(old_batch->released());
    EXPECT_TRUE(old_poll->released());
    // The new document's batch waits; the old call's answer must not reach it.
    auto fresh = post_batch(h, nlohmann::json::array({call_of(1, cmd)}), h.doc);
    // The first task belongs to the old document and the second to the new. Both calls have id 1,
    // so the id cannot keep them apart either.
    ASSERT_EQ(tasks->size(), 2u);
    (*tasks)[0]();
    h.platform->drain();
    EXPECT_TRUE(fresh->replies.empty());
    (*tasks)[1]();
    h.platform->drain();
    ASSERT_EQ(fresh->replies.size(), 1u);
    // "more" is false: the old call does not count as still pending for the new document.
    EXPECT_EQ(fresh->replies[0], batch_reply(false, {granted(1)}));
    EXPECT_TRUE(old_batch->replies.empty());
    EXPECT_TRUE(old_poll->replies.empty());
}

TEST(PageBridgeBatch, CallsInFlightAreBoundedAcrossBatchesAndWaitingRepliesToo) {
    auto tasks = std::make_shared<std::vector<std::function<void()>>>();
    Harness h(kRemote, true, 0,
              [tasks](std::function<void()> task) { tasks->push_back(std::move(task)); });
    const std::string cmd = "plugin:notification|is_permission_granted";
    const size_t limit = bridge::PageBridge::kMaxCallsInFlight;
    std::vector<nlohmann::json> calls;
    // Two more than the limit, in one batch: 64 become tasks, and 65 and 66 are refused in the
    // immediate reply, whose "more" stays true for the rest.
    for (uint64_t id = 1; id <= limit + 2; ++id) calls.push_back(call_of(id, cmd));
    auto sent = post_batch(h, calls, h.doc);
    EXPECT_EQ(tasks->size(), limit);
    ASSERT_EQ(sent->replies.size(), 1u);
    const std::string too_many = bridge::PageBridge::too_many_calls_text();
    EXPECT_EQ(sent->replies[0],
              batch_reply(true, {failure(limit + 1, too_many), failure(limit + 2, too_many)}));

    // A page that sends more messages than can ever be answered: past the bound, the oldest
    // waiting goes back with what is ready, here nothing, saying more are to come.
    std::vector<std::shared_ptr<Sent>> polls;
    // Runs to the bound inclusive, so one more is sent than may wait. The first batch has already
    // had its reply and takes up no place, so only the first of these is pushed out.
    for (size_t i = 0; i <= bridge::PageBridge::kMaxBatchRepliesWaiting; ++i)
        polls.push_back(post_batch(h, nlohmann::json::array(), h.doc));
    ASSERT_EQ(polls.front()->replies.size(), 1u);
    EXPECT_EQ(polls.front()->replies[0], batch_reply(true, {}));
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_TRUE(polls[i]->replies.empty());
    for (auto& task : *tasks) task();
    h.platform->drain();
    // With the first one gone, the second is now the oldest waiting. It takes all 64 answers in
    // one reply and, with nothing left to come, says so.
    EXPECT_EQ(polls[1]->replies.size(), 1u);
    EXPECT_EQ(polls[1]->replies[0]["answers"].size(), limit);
    EXPECT_EQ(polls[1]->replies[0]["more"], false);
}
