#pragma once
// Desktop notifications over org.freedesktop.Notifications on the session bus. Every bus
// call is asynchronous, so neither the caller nor the main loop waits for the server; the
// server may be absent at first or restart later, and the next notification reaches it.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/notifier.h"

namespace velmora::platform::gtk {

class GtkNotifier final : public Notifier {
public:
    GtkNotifier();
    // Main thread. Pending responses are dropped.
    ~GtkNotifier() override;

    // Any thread. The request is sent from the main loop; the response, when the caller
    // waits for one, arrives there too.
    NotificationId post(NotificationRequest request, NotificationCallback on_response) override;
    // Any thread; carried out after the posts queued before it.
    void close(NotificationId id) override;
    // Rewrites the engine's Notify calls on the shared session connection (GDBus's filter)
    // and reports the clicks on them.
    void adopt_engine_notifications(EngineNotificationRules rules) override;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::atomic<NotificationId> next_id_{0};
};

}  // namespace velmora::platform::gtk
