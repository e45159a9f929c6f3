#include "platform/notification_ledger.h"

namespace velmora::platform {

void NotificationLedger::admit(Outgoing& outgoing) {
    if (tracked_.contains(outgoing.id)) return;
    // Past the bound the oldest is forgotten: it stays where it is and is never answered.
    while (!tracked_.empty() && tracked_.size() >= limit_) forget(tracked_.begin()->first);
    Tracked tracked;
    tracked.on_response = std::move(outgoing.on_response);
    tracked.replace_key = outgoing.request.replace_key;
    tracked_.emplace(outgoing.id, std::move(tracked));
}

std::optional<NotificationLedger::Send> NotificationLedger::dispatch(Outgoing outgoing,
                                                                     Clock::time_point now) {
    // The newest notification of a key takes the place of the one before it while the server
    // shows that one; one still on its way is withdrawn once its id is known.
    const std::string& key = outgoing.request.replace_key;
    if (!key.empty()) {
        auto previous = by_key_.find(key);
        if (previous == by_key_.end()) {
            by_key_[key] = outgoing.id;
        } else if (previous->second != outgoing.id) {
            NotificationId earlier = previous->second;
            auto it = tracked_.find(earlier);
            by_key_[key] = outgoing.id;
            // The earlier one itself waits for the id of the one before it: this one takes its
            // turn there, rather than going out beside the one whose id is on its way.
            if (it != tracked_.end() && it->second.waits_for) {
                if (auto first = tracked_.find(*it->second.waits_for); first != tracked_.end())
                    it = first;
            }
            if (it != tracked_.end()) {
                Tracked& shown_before = it->second;
                if (shown_before.shown && shown_before.shown->first == server_owner_) {
                    std::uint32_t replaces = shown_before.shown->second;
                    // Its owner hears nothing more of it: the new one is the same notification.
                    forget(earlier);
                    return send_now(std::move(outgoing), replaces);
                }
                shown_before.on_response = nullptr;
                if (shown_before.sent && !shown_before.shown) {
                    // Its id is on the way: this one waits for it, and a still newer one would
                    // take this one's turn.
                    if (shown_before.successor) forget(shown_before.successor->id);
                    if (auto self = tracked_.find(outgoing.id); self != tracked_.end())
                        self->second.waits_for = it->first;
                    shown_before.successor = std::make_shared<Outgoing>(std::move(outgoing));
                    return std::nullopt;
                }
                shown_before.close_requested = true;
            }
        }
    }
    if (!burst_.replaces_last(now)) {
        // Anything still held is older than this one and would replace it.
        if (held_) forget(held_->id);
        held_.reset();
        return send_now(std::move(outgoing), 0);
    }
    if (last_pending_) {
        if (held_) forget(held_->id);
        held_ = std::move(outgoing);
        return std::nullopt;
    }
    return send_now(std::move(outgoing), last_id_);
}

std::optional<NotificationLedger::Send> NotificationLedger::send_now(Outgoing outgoing,
                                                                     std::uint32_t replaces_id) {
    auto tracked = tracked_.find(outgoing.id);
    // Closed before it was ever sent.
    if (tracked == tracked_.end() || tracked->second.close_requested) {
        forget(outgoing.id);
        return std::nullopt;
    }
    tracked->second.sent = true;
    tracked->second.waits_for.reset();
    last_pending_ = true;
    return Send{std::move(outgoing), replaces_id, ++last_sent_};
}

NotificationLedger::Answer NotificationLedger::answered(NotificationId id, std::uint64_t sequence,
                                                        std::string_view server,
                                                        std::uint32_t server_id) {
    Answer answer;
    auto it = tracked_.find(id);
    std::shared_ptr<Outgoing> successor;
    if (it != tracked_.end()) successor = std::move(it->second.successor);
    if (successor) {
        // Replaced before its id came: the newer one takes its place (or comes fresh, if
        // the server refused this one).
        forget(id);
        if (tracked_.contains(successor->id)) {
            if (auto send = send_now(std::move(*successor), server_id))
                answer.sends.push_back(std::move(*send));
        }
    } else if (server_id == 0) {
        // A refused or unanswered notification is not reported: the page was answered long ago.
        forget(id);
    } else if (it != tracked_.end()) {
        const ServerKey key{std::string(server), server_id};
        // A replacement keeps the id of the notification it replaced; the old one's callback
        // goes with it, so a click answers the newest text's sender only.
        if (auto old = by_server_.find(key); old != by_server_.end() && old->second != id)
            forget(old->second);
        activation_tokens_.erase(key);
        it = tracked_.find(id);
        if (it->second.close_requested) {
            answer.withdraw = key;
            forget(id);
        } else if (!it->second.on_response && it->second.replace_key.empty()) {
            // Nobody will close, replace or hear about this one: nothing to keep.
            forget(id);
        } else {
            it->second.shown = key;
            by_server_[key] = id;
        }
    } else {
        // Forgotten while on its way (past the table's bound): withdrawn, as its owner asked
        // nothing more of it.
    }
    if (sequence == last_sent_) {
        last_pending_ = false;
        last_id_ = server_id;
        if (held_) {
            Outgoing held = std::move(*held_);
            held_.reset();
            if (auto send = send_now(std::move(held), last_id_))
                answer.sends.push_back(std::move(*send));
        }
    }
    return answer;
}

NotificationLedger::Closing NotificationLedger::close(NotificationId id, bool after_grace) {
    auto it = tracked_.find(id);
    if (it == tracked_.end()) return {};
    it->second.on_response = nullptr;
    if (!after_grace && !it->second.replace_key.empty()) return {CloseStep::wait_grace, {}};
    if (it->second.shown) {
        ServerKey shown = *it->second.shown;
        forget(id);
        return {CloseStep::withdraw, std::move(shown)};
    }
    // Still waiting to be sent or for its id: withdrawn as soon as it has one (send_now drops
    // one not sent yet).
    it->second.close_requested = true;
    return {};
}

std::optional<NotificationLedger::Invoked> NotificationLedger::invoked(std::string_view server,
                                                                       std::uint32_t id,
                                                                       std::string_view action) {
    const ServerKey key{std::string(server), id};
    std::string token;
    if (auto t = activation_tokens_.find(key); t != activation_tokens_.end()) {
        token = std::move(t->second);
        activation_tokens_.erase(t);
    }
    // One answer per notification: whatever the server sends afterwards is ignored.
    auto callback = take_shown(key);
    if (!callback) return std::nullopt;
    Invoked invoked;
    invoked.callback = std::move(*callback);
    invoked.response.activation_token = std::move(token);
    if (action == kBodyClickAction) {
        invoked.response.kind = NotificationResponse::Kind::clicked;
    } else {
        invoked.response.kind = NotificationResponse::Kind::action;
        invoked.response.action_id = std::string(action);
    }
    return invoked;
}

void NotificationLedger::activation_token(std::string_view server, std::uint32_t id,
                                          std::string token) {
    ServerKey key{std::string(server), id};
    // Only for a notification of ours; anything else would pile up unread.
    if (!by_server_.contains(key)) return;
    activation_tokens_[std::move(key)] = std::move(token);
}

std::optional<NotificationCallback> NotificationLedger::closed(std::string_view server,
                                                               std::uint32_t id) {
    return take_shown({std::string(server), id});
}

bool NotificationLedger::server_appeared(std::string_view owner) {
    if (server_owner_ == owner) return false;
    server_owner_ = std::string(owner);
    last_id_ = 0;
    return true;
}

std::vector<NotificationCallback> NotificationLedger::server_vanished() {
    server_owner_.clear();
    last_id_ = 0;
    std::vector<NotificationCallback> gone;
    std::vector<NotificationId> ids;
    for (const auto& [id, tracked] : tracked_) {
        if (tracked.shown) ids.push_back(id);
    }
    for (NotificationId id : ids) gone.push_back(forget(id));
    return gone;
}

NotificationCallback NotificationLedger::forget(NotificationId id) {
    auto it = tracked_.find(id);
    if (it == tracked_.end()) return {};
    NotificationCallback callback = std::move(it->second.on_response);
    if (it->second.shown) {
        by_server_.erase(*it->second.shown);
        activation_tokens_.erase(*it->second.shown);
    }
    if (auto k = by_key_.find(it->second.replace_key); k != by_key_.end() && k->second == id)
        by_key_.erase(k);
    tracked_.erase(it);
    return callback;
}

std::optional<NotificationCallback> NotificationLedger::take_shown(const ServerKey& key) {
    auto it = by_server_.find(key);
    if (it == by_server_.end()) return std::nullopt;
    return forget(it->second);
}

void NotificationLedger::clear() {
    held_.reset();
    tracked_.clear();
    by_server_.clear();
    by_key_.clear();
    activation_tokens_.clear();
}

bool NotificationLedger::shows(std::string_view server, std::uint32_t id) const {
    return by_server_.contains({std::string(server), id});
}

}  // namespace velmora::platform
