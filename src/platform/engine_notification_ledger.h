#pragma once
// What the filter on the web engine's own notifications (a service worker's, sent by the engine
// to the notification server by itself) keeps track of: which server owns the notification
// name, which of the engine's Notify calls still wait for their reply, which notifications on
// the desktop are the engine's, and whether their bodies must be escaped. Portable: the GDBus
// filter feeds it what passes on the bus. Not thread-safe; the caller holds one lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::platform {

class EngineNotificationLedger {
  public:
    using Clock = std::chrono::steady_clock;
    // At most this many of the engine's Notify calls are awaited and this many of its
    // notifications known on the desktop; past that the oldest is forgotten (a forgotten
    // notification stays on the desktop, its click only reaches the worker).
    static constexpr std::size_t kDefaultLimit = 256;
    // GDBus gives up on a call after 25 s unless told otherwise, and no message says so: a
    // call still unanswered after this long never will be.
    static constexpr Clock::duration kDefaultReplyWait = std::chrono::seconds(30);

    explicit EngineNotificationLedger(std::size_t limit = kDefaultLimit,
                                      Clock::duration reply_wait = kDefaultReplyWait);

    // ---- The server: the unique name owning the notification name, "" for none ----

    // The bus said the name passed from `old_owner` to `new_owner` (NameOwnerChanged). The
    // notifications of a server that left are forgotten: nothing will answer for them.
    void owner_changed(std::string_view old_owner, std::string_view new_owner);
    // A GetNameOwner call for the name went out with `serial`.
    void owner_asked(std::uint32_t serial);
    // The reply to `serial`: the owner, or "" when the bus said the name has none. False
    // when that serial asked nothing of ours.
    bool owner_told(std::uint32_t serial, std::string_view owner);
    const std::string& owner() const { return owner_; }
    // Whether a call to `destination` reaches the notification server: its well-known name
    // or the unique name of its current owner (where a proxy sends its calls).
    bool reaches_server(std::string_view destination) const;

    // What the server named `server` said it renders (asked afresh whenever the owner changes).
    void server_answered(std::string_view server, bool body_markup);
    // Engine bodies are escaped unless the current owner itself said it renders no markup:
    // escaped text is at worst shown with entities, raw text can be shown as something else.
    bool escape_bodies() const;

    // ---- The engine's Notify calls ----

    // One went out with `serial` at `now`. Calls unanswered past the reply wait are forgotten
    // first, then the oldest if the table is full.
    void notify_sent(std::uint32_t serial, Clock::time_point now);
    // A normal reply to `serial` from `server` with the notification's id. True when it
    // answered one of the engine's calls; that notification is then known as the engine's.
    bool notify_answered(std::uint32_t serial, std::string_view server, std::uint32_t id);
    // An error reply (the server refused, or the bus could not deliver): the call is forgotten.
    bool notify_failed(std::uint32_t serial);
    std::size_t awaited() const { return pending_.size(); }

    // ---- The engine's notifications on the desktop ----

    bool shows(std::string_view server, std::uint32_t id) const;
    std::size_t shown() const { return order_.size(); }
    // The activation token a server sends right before a click; kept only for the engine's.
    void activation_token(std::string_view server, std::uint32_t id, std::string token);
    // A click on the body of notification `id`: its activation token ("" when none came), or
    // nothing when that notification is not the engine's. The token is used up.
    std::optional<std::string> clicked(std::string_view server, std::uint32_t id);
    // The server says the notification went away.
    void closed(std::string_view server, std::uint32_t id);

  private:
    using Key = std::pair<std::string, std::uint32_t>;  // (server's unique name, its id)
    struct Shown {
        std::list<Key>::iterator place;  // in order_
        std::string token;
    };
    struct Pending {
        std::uint32_t serial;
        Clock::time_point sent;
    };

    void set_owner(std::string_view owner);
    void forget_server(std::string_view server);
    void forget(std::map<Key, Shown>::iterator it);

    std::size_t limit_;
    Clock::duration reply_wait_;
    std::string owner_;
    std::deque<std::uint32_t> owner_questions_;           // GetNameOwner serials, oldest first
    std::optional<std::pair<std::string, bool>> markup_;  // (server, renders body markup)
    std::deque<Pending> pending_;                         // in the order sent
    std::list<Key> order_;                                // learnt, oldest first
    std::map<Key, Shown> shown_;
};

}  // namespace velmora::platform
