#include "bridge/page_bridge.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

namespace velmora::bridge {
namespace {

using framework::kPluginPrefix;

std::string not_found(const std::string& command) { return "Command " + command + " not found"; }

// Channels handed over by one call. Each keeps its own message index, starting at 0, which
// the page uses to deliver messages in order.
class CallChannels {
  public:
    CallChannels(framework::App& app, std::string window_label,
                 std::shared_ptr<const framework::PageGone> page_gone)
        : app_(app), window_label_(std::move(window_label)), page_gone_(std::move(page_gone)) {}

    // Asking twice for one id gives two handles on the same sink, so they share one message index;
    // a fresh sink each time would start at 0 again and repeat indexes.
    framework::PageChannel channel(uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = sinks_.find(id);
        if (it == sinks_.end()) it = sinks_.emplace(id, make_sink()).first;
        return framework::PageChannel(id, it->second, page_gone_);
    }

  private:
    std::shared_ptr<const framework::ChannelSink> make_sink() {
        // Held by shared pointer because a mutex cannot be copied, and because the sink must go on
        // counting after this function returns.
        struct Order {
            std::mutex mutex;
            uint64_t next = 0;
        };
        auto order = std::make_shared<Order>();
        // The sink captures these instead of `this`, so it does not depend on the CallChannels
        // object still existing when a message is sent.
        framework::App* app = &app_;
        std::string label = window_label_;
        auto gone = page_gone_;
        return std::make_shared<const framework::ChannelSink>(
            [app, label, order, gone](uint64_t id, const nlohmann::json& message) {
                // Index and post under one lock: the main queue then holds them in order too.
                std::lock_guard lock(order->mutex);
                std::string script = channel_delivery_script(id, order->next++, message);
                app->run_on_main([app, label, gone, script = std::move(script)] {
                    // Sent before the page went away, delivered after: the view now holds
                    // another page, which must never receive it.
                    if (gone->load()) return;
                    // Looked up when the task runs, not when the message is sent, since the window
                    // may have closed in between.
                    if (auto window = app->windows().find(label)) {
                        window->web_view().evaluate_script(script);
                    }
                });
            });
    }

    framework::App& app_;
    std::string window_label_;
    std::shared_ptr<const framework::PageGone> page_gone_;
    std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<const framework::ChannelSink>> sinks_;
};

}  // namespace

std::string channel_delivery_script(uint64_t channel_id, uint64_t index,
                                    const nlohmann::json& message) {
    // The dump stays on one line, and invalid UTF-8 is replaced where the default handler would
    // throw. The first message {"a":1} on channel 7 ends in deliver(7,0,{"a":1}).
    return "window.__VELMORA_INTERNALS__.deliver(" + std::to_string(channel_id) + "," +
           std::to_string(index) + "," +
           message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

std::shared_ptr<PageBridge> PageBridge::create(framework::App& app,
                                               std::shared_ptr<const PermissionCheck> check,
                                               std::string window_label, std::string local_origin,
                                               Executor executor) {
    // The constructor is private, so make_shared cannot reach it. The bridge must be owned by a
    // shared_ptr, because message_handler and dispatch take references to it through
    // enable_shared_from_this.
    return std::shared_ptr<PageBridge>(
        new PageBridge(app, std::move(check), std::move(window_label), std::move(local_origin),
                       std::move(executor)));
}

PageBridge::PageBridge(framework::App& app, std::shared_ptr<const PermissionCheck> check,
                       std::string window_label, std::string local_origin, Executor executor)
    : app_(app),
      check_(std::move(check)),
      window_label_(std::move(window_label)),
      local_origin_(std::move(local_origin)),
      executor_(std::move(executor)) {
    if (!executor_) {
        framework::App* a = &app_;
        executor_ = [a](std::function<void()> task) { a->workers().submit(std::move(task)); };
    }
}

platform::MessageHandler PageBridge::message_handler() {
    auto self = shared_from_this();
    return [self](const std::string& body, platform::MessageReply reply) {
        self->handle_message(body, std::move(reply));
    };
}

std::string PageBridge::too_many_calls_text() {
    return "Too many calls in flight: at most " + std::to_string(kMaxCallsInFlight) +
           " calls may wait for an answer";
}

void PageBridge::report_bad_key() {
    // Once per document: a page posting in a loop cannot flood the log. Never print either
    // key: the expected one is the secret, and the received text is the page's.
    if (bad_key_reported_) return;
    bad_key_reported_ = true;
    std::fputs("Velmora: dropped a page call that did not carry this run's bridge key\n", stderr);
    std::fflush(stderr);
}

void PageBridge::handle_message(const std::string& body, platform::MessageReply reply) {
    DecodedMessage decoded = decode_page_messages(body, app_.bridge_key());
    switch (decoded.status) {
        case DecodeStatus::ok:
            break;
        case DecodeStatus::bad_key:
            report_bad_key();
            return;
        default:
            return;
    }
    if (decoded.batch) {
        handle_batch(std::move(decoded), std::move(reply));
        return;
    }
    DecodeResult& one = decoded.calls.front();
    if (one.status == DecodeStatus::rejected) {
        reply(encode_failure(one.call.id, one.error));
        return;
    }
    if (!app_.windows().find(window_label_)) return;  // no page to answer
    if (std::string refused = refusal(one.call); !refused.empty()) {
        reply(refused);
        return;
    }
    dispatch(std::move(one.call), std::move(reply));
}

std::string PageBridge::refusal(const PageCall& call) {
    // Judged by the document that sent it, as the engine committed it, and by that
    // document's own origin; a document on its way out, or one that is no longer the
    // committed one, may call nothing.
    if (leaving_ || document_url_.empty() || call.document != document_url_)
        return encode_failure(call.id, PermissionCheck::refusal(call.command));
    // The origin comes from the same script that wrote `doc`, read where page code cannot
    // change it; the check holds it against the address.
    if (!allowed(call.command, call.origin))
        return encode_failure(call.id, PermissionCheck::refusal(call.command));
    if (in_flight_ >= kMaxCallsInFlight) return encode_failure(call.id, too_many_calls_text());
    return "";
}

void PageBridge::handle_batch(DecodedMessage message, platform::MessageReply reply) {
    if (!app_.windows().find(window_label_)) return;  // no page to answer
    // A batch from a document that is not the committed one is answered at once and by
    // itself: only refusals can come for it. One that asks for nothing gets no answer.
    if (document_url_.empty() || message.document != document_url_) {
        std::vector<std::string> answers;
        for (auto& one : message.calls) {
            one.call.document = message.document;
            answers.push_back(one.status == DecodeStatus::rejected
                                  ? encode_failure(one.call.id, one.error)
                                  : refusal(one.call));
        }
        if (!answers.empty()) reply(encode_batch_reply(answers, false));
        return;
    }
    for (auto& one : message.calls) {
        if (one.status == DecodeStatus::rejected) {
            batch_answers_.push_back(encode_failure(one.call.id, one.error));
            continue;
        }
        one.call.document = message.document;
        one.call.origin = message.origin;
        if (std::string refused = refusal(one.call); !refused.empty()) {
            batch_answers_.push_back(std::move(refused));
            continue;
        }
        dispatch(std::move(one.call), nullptr);
    }
    batch_replies_.push_back(std::move(reply));
    // Whatever is ready goes in the oldest; empty, it only says whether more will come.
    if (batch_replies_.size() > kMaxBatchRepliesWaiting) reply_to_oldest_batch();
    // Refusals, and answers that waited for a reply, go at once.
    send_batch_answers();
}

void PageBridge::send_batch_answers() {
    if (batch_answers_.empty() || batch_replies_.empty()) return;
    if (!app_.windows().find(window_label_)) return;
    reply_to_oldest_batch();
}

void PageBridge::reply_to_oldest_batch() {
    platform::MessageReply reply = std::move(batch_replies_.front());
    batch_replies_.pop_front();
    std::vector<std::string> answers;
    answers.swap(batch_answers_);
    reply(encode_batch_reply(answers, batch_calls_running()));
}

bool PageBridge::batch_calls_running() const {
    for (const auto& [sequence, pending] : pending_) {
        if (!pending.reply && pending.document == document_) return true;
    }
    return false;
}

// Answers that come back together share one reply: the send waits for the main-thread work
// already queued, where the other answers of the moment are.
void PageBridge::send_batch_answers_soon() {
    if (batch_send_posted_) return;
    batch_send_posted_ = true;
    std::weak_ptr<PageBridge> weak = weak_from_this();
    app_.run_on_main([weak] {
        if (auto self = weak.lock()) {
            self->batch_send_posted_ = false;
            self->send_batch_answers();
        }
    });
}

bool PageBridge::allowed(const std::string& command, const std::string& document_origin) {
    auto key = std::make_pair(document_origin, command);
    if (auto it = allowed_.find(key); it != allowed_.end()) return it->second;
    PageOrigin origin = classify_origin(document_url_, document_origin, local_origin_);
    bool ok = check_->check(command, window_label_, origin).allowed;
    if (allowed_.size() >= kMaxAllowedKept) allowed_.clear();
    allowed_.emplace(std::move(key), ok);
    return ok;
}

void PageBridge::document_committed(const std::string& url) {
    // Must come before the URL is stored: page_replaced clears document_url_, and an empty URL
    // makes handle_message refuse every call.
    page_replaced();
    document_url_ = url;
}

void PageBridge::document_leaving() { leaving_ = true; }

void PageBridge::document_stays() { leaving_ = false; }

void PageBridge::dispatch(PageCall call, platform::MessageReply reply) {
    auto fail = [this, &reply](std::string text) {
        if (reply)
            reply(text);
        else
            batch_answers_.push_back(std::move(text));
    };
    std::string_view name = call.command;
    if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) {
        // The application's own command handler: this program has none.
        fail(encode_failure(call.id, not_found(call.command)));
        return;
    }
    name.remove_prefix(kPluginPrefix.size());
    size_t bar = name.find('|');
    std::string service_name(name.substr(0, bar));
    std::string command;
    if (bar != std::string_view::npos) {
        std::string_view rest = name.substr(bar + 1);
        command = std::string(rest.substr(0, rest.find('|')));
    }
    framework::Service* service = app_.service(service_name);
    if (!service || command.empty()) {
        fail(encode_failure(call.id, not_found(command.empty() ? call.command : command)));
        return;
    }

    uint64_t sequence = next_sequence_++;
    pending_.emplace(sequence, Pending{std::move(reply), document_});
    ++in_flight_;

    std::weak_ptr<PageBridge> weak = weak_from_this();
    framework::App* app = &app_;
    auto args = std::make_shared<const nlohmann::json>(std::move(call.args));
    auto channels = std::make_shared<CallChannels>(app_, window_label_, page_gone_);
    const bool on_main = service->runs_on_main(command);
    auto run = [weak, app, service, sequence, id = call.id, command = std::move(command), args,
                channels, label = window_label_] {
        framework::CommandCall command_call{command, *args, label, [channels](uint64_t channel_id) {
                                                return channels->channel(channel_id);
                                            }};
        // The first answer wins, whichever thread gives it; the page hears it on the main
        // thread.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto deliver = [weak, app, sequence, answered](std::string text) {
            if (answered->exchange(true)) return;
            app->run_on_main([weak, sequence, text = std::move(text)] {
                if (auto self = weak.lock()) self->answer(sequence, text);
            });
        };
        framework::CommandAnswer answer = [deliver, id](framework::CommandResult result) {
            deliver(result.ok() ? encode_success(id, result.value())
                                : encode_failure(id, result.value()));
        };
        try {
            if (!service->start_command(*app, command_call, std::move(answer)))
                deliver(encode_failure(id, not_found(command)));
        } catch (const std::exception& e) {
            deliver(encode_failure(id, std::string(e.what())));
        } catch (...) {
            deliver(encode_failure(id, "Command " + command + " failed"));
        }
    };
    if (on_main)
        run();
    else
        executor_(std::move(run));
}

void PageBridge::page_replaced() {
    page_gone_->store(true);
    page_gone_ = std::make_shared<framework::PageGone>(false);
    ++document_;
    document_url_.clear();
    allowed_.clear();
    leaving_ = false;
    in_flight_ = 0;
    bad_key_reported_ = false;
    // Replies of the document that went: released here, on the main thread.
    batch_answers_.clear();
    batch_replies_.clear();
}

void PageBridge::answer(uint64_t sequence, const std::string& text) {
    auto it = pending_.find(sequence);
    if (it == pending_.end()) return;
    platform::MessageReply reply = std::move(it->second.reply);
    const bool current = it->second.document == document_;
    if (current) --in_flight_;
    pending_.erase(it);
    if (!reply) {
        // A batch's call: an answer for a document that went has nowhere to go.
        if (!current) return;
        batch_answers_.push_back(text);
        send_batch_answers_soon();
        return;
    }
    // A window that is gone has no page to answer; the reply is released here, on the
    // main thread, like every other.
    if (!app_.windows().find(window_label_)) return;
    reply(text);
}

}  // namespace velmora::bridge
