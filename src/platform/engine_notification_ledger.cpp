/*
 * Turns the engine's bus traffic into a record of its notifications: a sent call's serial waits in
 * pending_ until a reply makes it an entry of shown_, keyed by server and id, which tokens, clicks
 * and closings then look up. order_ holds the same keys from oldest to newest and each map entry
 * keeps its place there, so the two must change together. A send must be recorded before its
 * reply, or the reply matches nothing.
 */
#include "platform/engine_notification_ledger.h"

#include <algorithm>

#include "platform/notifier.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kNotificationsName = kNotificationServerName;
// GetNameOwner calls for the name are few (the name watch, a proxy, the filter's own): a
// handful of unanswered ones is all there ever is.
constexpr std::size_t kMaxOwnerQuestions = 8;

}  // namespace

// A limit of 0 is raised to 1: the eviction loops run while size >= limit and would otherwise pop
// from an empty container.
EngineNotificationLedger::EngineNotificationLedger(std::size_t limit, Clock::duration reply_wait)
    : limit_(std::max<std::size_t>(limit, 1)), reply_wait_(reply_wait) {}

void EngineNotificationLedger::set_owner(std::string_view owner) {
    // Hearing of the same owner again must not drop its notifications.
    if (owner == owner_) return;
    if (!owner_.empty()) forget_server(owner_);
    owner_ = owner;
}

void EngineNotificationLedger::owner_changed(std::string_view old_owner,
                                             std::string_view new_owner) {
    // The departing server may not be the one in owner_, so its entries go here; set_owner then
    // drops those of a differing owner_.
    if (!old_owner.empty()) forget_server(old_owner);
    set_owner(new_owner);
}

void EngineNotificationLedger::owner_asked(std::uint32_t serial) {
    if (owner_questions_.size() >= kMaxOwnerQuestions) owner_questions_.pop_front();
    owner_questions_.push_back(serial);
}

bool EngineNotificationLedger::owner_told(std::uint32_t serial, std::string_view owner) {
    auto it = std::find(owner_questions_.begin(), owner_questions_.end(), serial);
    if (it == owner_questions_.end()) return false;
    owner_questions_.erase(it);
    set_owner(owner);
    return true;
}

bool EngineNotificationLedger::reaches_server(std::string_view destination) const {
    return destination == kNotificationsName || (!owner_.empty() && destination == owner_);
}

void EngineNotificationLedger::server_answered(std::string_view server, bool body_markup) {
    if (server.empty()) return;
    markup_.emplace(std::string(server), body_markup);
}

// An answer counts only if its server is the current owner, so one left from a previous server
// falls back to escaping.
bool EngineNotificationLedger::escape_bodies() const {
    const bool said_no_markup =
        !owner_.empty() && markup_ && markup_->first == owner_ && !markup_->second;
    return !said_no_markup;
}

void EngineNotificationLedger::notify_sent(std::uint32_t serial, Clock::time_point now) {
    // Sent in order, so the oldest are in front.
    while (!pending_.empty() && now - pending_.front().sent > reply_wait_) pending_.pop_front();
    // Keeps one entry per serial, so a single reply settles it.
    std::erase_if(pending_, [serial](const Pending& p) { return p.serial == serial; });
    while (pending_.size() >= limit_) pending_.pop_front();
    pending_.push_back({serial, now});
}

bool EngineNotificationLedger::notify_failed(std::uint32_t serial) {
    return std::erase_if(pending_, [serial](const Pending& p) { return p.serial == serial; }) > 0;
}

bool EngineNotificationLedger::notify_answered(std::uint32_t serial, std::string_view server,
                                               std::uint32_t id) {
    // Used here to take the call off the waiting list; a reply to another serial changes nothing.
    if (!notify_failed(serial)) return false;
    if (server.empty()) return true;
    Key key{std::string(server), id};
    // A replacement answers with the id it replaced: that one becomes the newest.
    if (auto it = shown_.find(key); it != shown_.end()) {
        // splice moves the node without invalidating the stored iterator. With limit 2 and ids 1,
        // 2 shown, an answer of 1 gives the order 2, 1, and a new 3 then evicts 2.
        order_.splice(order_.end(), order_, it->second.place);
        return true;
    }
    while (order_.size() >= limit_) forget(shown_.find(order_.front()));
    order_.push_back(key);
    shown_.emplace(std::move(key), Shown{std::prev(order_.end()), {}});
    return true;
}

bool EngineNotificationLedger::shows(std::string_view server, std::uint32_t id) const {
    return shown_.contains(Key{std::string(server), id});
}

void EngineNotificationLedger::activation_token(std::string_view server, std::uint32_t id,
                                                std::string token) {
    if (auto it = shown_.find(Key{std::string(server), id}); it != shown_.end())
        it->second.token = std::move(token);
}

std::optional<std::string> EngineNotificationLedger::clicked(std::string_view server,
                                                             std::uint32_t id) {
    auto it = shown_.find(Key{std::string(server), id});
    if (it == shown_.end()) return std::nullopt;
    // The entry stays, so a second click yields "" rather than nullopt.
    return std::exchange(it->second.token, {});
}

void EngineNotificationLedger::closed(std::string_view server, std::uint32_t id) {
    if (auto it = shown_.find(Key{std::string(server), id}); it != shown_.end()) forget(it);
}

void EngineNotificationLedger::forget(std::map<Key, Shown>::iterator it) {
    // The list node goes first, because its iterator lives in the map entry.
    order_.erase(it->second.place);
    shown_.erase(it);
}

void EngineNotificationLedger::forget_server(std::string_view server) {
    for (auto it = shown_.begin(); it != shown_.end();) {
        // Taken before forget, which invalidates the erased entry's iterator.
        auto next = std::next(it);
        if (it->first.first == server) forget(it);
        it = next;
    }
}

}  // namespace velmora::platform
