#pragma once
// What the notifier keeps of its own notifications, from post() until the server answers for
// them or they are closed, and what it decides from that: whether a notification goes out new
// or replaces one on the desktop, waits for the id of the one it replaces, is held past a
// burst, or is withdrawn; which notification a click or a close of the server names. Portable:
// the platform's notifier feeds it what happens on the bus and carries out its answers. Main
// thread only, not thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/notification_text.h"
#include "platform/notifier.h"

namespace velmora::platform {

class NotificationLedger {
  public:
    using Clock = std::chrono::steady_clock;
    using ServerKey = std::pair<std::string, std::uint32_t>;  // (server's unique name, its id)

    // Notifications held for a later close(), replacement or answer; past this the oldest is
    // forgotten (it stays on the desktop, its answer is dropped), so a server that never says a
    // notification went away cannot make the table grow without end.
    static constexpr std::size_t kDefaultLimit = 256;
    // The engine withdraws a notification before it shows the next one of the same tag, and
    // the two may come in separate turns of the main loop: a notification with a replace key
    // stays this long after close(), for a successor to take its place in, instead of
    // disappearing and coming back.
    static constexpr std::chrono::milliseconds kReplaceGrace{500};

    struct Outgoing {
        NotificationId id = 0;
        NotificationRequest request;
        NotificationCallback on_response;
    };
    // A Notify to put on the bus now: `outgoing` in place of the server's notification
    // `replaces_id` (0: a new one). `sequence` numbers the sends; the answer names it.
    struct Send {
        Outgoing outgoing;
        std::uint32_t replaces_id = 0;
        std::uint64_t sequence = 0;
    };

    explicit NotificationLedger(std::size_t limit = kDefaultLimit,
                                NotificationBurst burst = NotificationBurst())
        : limit_(limit), burst_(burst) {}

    // ---- Posting ----

    // A posted notification starts to be tracked (its callback is taken); past the limit the
    // oldest is forgotten first. One already tracked is left as it is.
    void admit(Outgoing& outgoing);
    // The notification goes out, once the server's capabilities are known: new, in place of
    // the one of its replace key on the desktop, or past a burst in place of the last one sent.
    // Nothing to send now when it waits for the id of the one it replaces, or is held until
    // the last one's answer.
    std::optional<Send> dispatch(Outgoing outgoing, Clock::time_point now);
    // The server answered send `sequence` for notification `id`: `server_id` is its id there
    // (0: refused or unanswered) from `server`.
    struct Answer {
        std::optional<ServerKey> withdraw;  // close this one on the server first
        std::vector<Send> sends;            // then send these, in order
    };
    Answer answered(NotificationId id, std::uint64_t sequence, std::string_view server,
                    std::uint32_t server_id);

    // ---- Closing ----

    enum class CloseStep {
        done,        // nothing more to do: unknown, or withdrawn once it has an id
        wait_grace,  // call again with after_grace once kReplaceGrace has passed
        withdraw,    // close `shown` on the server; it is forgotten
    };
    struct Closing {
        CloseStep step = CloseStep::done;
        ServerKey shown;
    };
    // Its callback is dropped at once.
    Closing close(NotificationId id, bool after_grace);

    // ---- The server ----

    // A click on the body (`action` is "default") or on an action of the server's
    // notification `id`: the notification is forgotten, since it answers once. Nothing when
    // it is not one of ours (or was answered already).
    struct Invoked {
        NotificationCallback callback;  // may be null: nobody listens
        NotificationResponse response;
    };
    std::optional<Invoked> invoked(std::string_view server, std::uint32_t id,
                                   std::string_view action);
    // The token a server sends right before ActionInvoked; kept only for a notification of ours.
    void activation_token(std::string_view server, std::uint32_t id, std::string token);
    // The server says the notification went away: its callback, when it was ours.
    std::optional<NotificationCallback> closed(std::string_view server, std::uint32_t id);
    // The name has a new owner (a restart, another program): true when it is another server.
    bool server_appeared(std::string_view owner);
    // A server that leaves the bus takes its notifications with it: the callbacks of those it
    // showed, each to be told "closed".
    std::vector<NotificationCallback> server_vanished();
    const std::string& server_owner() const { return server_owner_; }

    // ---- Bookkeeping ----

    // Forgets a notification; its callback is handed back to the caller, if it wants it.
    NotificationCallback forget(NotificationId id);
    // Forgets everything, callbacks unanswered.
    void clear();
    std::size_t tracked() const { return tracked_.size(); }
    bool tracks(NotificationId id) const { return tracked_.contains(id); }
    // Whether the server's notification is known as ours.
    bool shows(std::string_view server, std::uint32_t id) const;
    std::size_t tokens_held() const { return activation_tokens_.size(); }

  private:
    // One notification from post() until the server answers for it or it is closed.
    struct Tracked {
        NotificationCallback on_response;
        std::string replace_key;
        std::optional<ServerKey> shown;  // once the server has answered Notify
        bool sent = false;
        bool close_requested = false;
        // A newer notification of the same replace key that came while this one's id was on
        // its way: it takes this one's place as soon as the id is known.
        std::shared_ptr<Outgoing> successor;
        // This one is that successor: the notification whose id it waits for.
        std::optional<NotificationId> waits_for;
    };

    std::optional<Send> send_now(Outgoing outgoing, std::uint32_t replaces_id);
    std::optional<NotificationCallback> take_shown(const ServerKey& key);

    std::size_t limit_;
    // Notifications by our id, and the ones on the desktop by (server's unique name, id):
    // keyed by the server too, so that ids handed out again by a restarted server never
    // match. `by_key_` names the newest notification of each replace key.
    std::map<NotificationId, Tracked> tracked_;
    std::map<ServerKey, NotificationId> by_server_;
    std::map<std::string, NotificationId> by_key_;
    // The token a server sends right before ActionInvoked, for the notification it names;
    // taken by that ActionInvoked and dropped with the notification.
    std::map<ServerKey, std::string> activation_tokens_;
    std::string server_owner_;

    // Bursts: a notification past the burst replaces the last one sent, which needs that
    // one's id; while its reply is on the way only the newest replacement waits.
    NotificationBurst burst_;
    std::uint64_t last_sent_ = 0;  // sequence number of the last Notify
    bool last_pending_ = false;
    std::uint32_t last_id_ = 0;
    std::optional<Outgoing> held_;
};

}  // namespace velmora::platform
