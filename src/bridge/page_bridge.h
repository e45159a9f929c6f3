#pragma once
// The native end of the page bridge for one window: decodes what the page posts, checks the
// per-run key and the permissions, runs the command on a worker thread and answers on the
// main thread exactly once. Channel messages go back by evaluating a script in the page.
//
// A message holds one call or a batch of them (message.h). A single call is answered by its
// own message's reply. A batch's answers go back as they come, each in the reply of
// whichever of the document's batch messages is still waiting for one; the page's script
// keeps one waiting while answers are still to come, so a slow call never holds back a fast
// one made beside it.
//
// Ownership: held by the window's message handler; the App outlives it. Worker tasks keep
// only a weak reference, so an answer for a window that is gone is dropped.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/message.h"
#include "bridge/permission_check.h"
#include "framework/app.h"
#include "platform/web_view.h"

namespace velmora::bridge {

// Runs a task off the main thread. The default is the App's worker pool.
using Executor = std::function<void(std::function<void()>)>;

class PageBridge : public std::enable_shared_from_this<PageBridge> {
  public:
    static std::shared_ptr<PageBridge> create(framework::App& app,
                                              std::shared_ptr<const PermissionCheck> check,
                                              std::string window_label, std::string local_origin,
                                              Executor executor = nullptr);

    // Main thread. Takes one raw page message; `reply` is called at most once, on the main
    // thread, and is destroyed on the main thread.
    void handle_message(const std::string& body, platform::MessageReply reply);

    // A handler for WindowOptions::on_message that keeps this bridge alive.
    platform::MessageHandler message_handler();

    // The page in the view is gone (a new document was committed, or its web process died):
    // every channel it was handed closes, its calls in flight stop counting. Main thread.
    void page_replaced();

    // The main frame committed a new document at `url`: from now on calls are judged by it,
    // and only calls from it are taken. Main thread.
    void document_committed(const std::string& url);
    // The main frame started loading another document: the current one is being replaced and
    // its calls are refused, until a commit or until the load ends without one
    // (document_stays). Main thread.
    void document_leaving();
    void document_stays();

    // Calls waiting for their service's answer. Main thread.
    size_t pending_calls() const { return pending_.size(); }

    // Calls one document may have waiting for an answer; more fail at once.
    static constexpr size_t kMaxCallsInFlight = 64;
    // Batch replies one document may keep waiting; the oldest is then sent with what is
    // ready, perhaps nothing. The page's script keeps a few out for answers to come back in
    // and every other batch carries a call, of which a document has a bounded number running.
    static constexpr size_t kMaxBatchRepliesWaiting = kMaxCallsInFlight + 16;
    static std::string too_many_calls_text();

  private:
    PageBridge(framework::App& app, std::shared_ptr<const PermissionCheck> check,
               std::string window_label, std::string local_origin, Executor executor);

    // The answer that refuses `call` before it runs, or "" when it may run.
    std::string refusal(const PageCall& call);
    void handle_batch(DecodedMessage message, platform::MessageReply reply);
    // `reply` empty: the call is one of a batch's, answered through the batch replies.
    void dispatch(PageCall call, platform::MessageReply reply);
    void report_bad_key();
    void answer(uint64_t sequence, const std::string& text);
    // Sends the answers ready for the current document in the oldest waiting batch reply.
    void send_batch_answers();
    void reply_to_oldest_batch();
    // Whether a batch call of the current document still runs: more answers are to come.
    bool batch_calls_running() const;
    void send_batch_answers_soon();

    framework::App& app_;
    std::shared_ptr<const PermissionCheck> check_;
    std::string window_label_;
    std::string local_origin_;
    Executor executor_;
    uint64_t next_sequence_ = 0;
    struct Pending {
        platform::MessageReply reply;  // empty for a batch's call
        uint64_t document;             // document_ when the call came
    };
    std::map<uint64_t, Pending> pending_;  // main thread only, as the members below
    uint64_t document_ = 0;                // counts documents, so their calls are told apart
    std::string document_url_;             // the committed URL; "" before a commit
    bool leaving_ = false;
    size_t in_flight_ = 0;  // pending calls of the current document
    // The current document's batches: answers not yet sent, and the replies of its batch
    // messages that have not been used yet (oldest first).
    std::vector<std::string> batch_answers_;
    std::deque<platform::MessageReply> batch_replies_;
    bool batch_send_posted_ = false;
    bool bad_key_reported_ = false;
    // The check's answers for the current document, by origin and command: the check is a
    // pure function of them while the committed address stays, and reading the address and
    // matching the grants cost more than the rest of a call. Cleared with the document, and
    // when a page has asked for more distinct commands than any page has.
    bool allowed(const std::string& command, const std::string& document_origin);
    std::map<std::pair<std::string, std::string>, bool> allowed_;
    static constexpr size_t kMaxAllowedKept = 128;
    // The current page's; replaced, after being set, when the page goes. Main thread.
    std::shared_ptr<framework::PageGone> page_gone_ = std::make_shared<framework::PageGone>(false);
};

// The script that hands one channel message to the page.
std::string channel_delivery_script(uint64_t channel_id, uint64_t index,
                                    const nlohmann::json& message);

}  // namespace velmora::bridge
