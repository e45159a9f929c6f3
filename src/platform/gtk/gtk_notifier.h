#pragma once
// Desktop notifications over org.freedesktop.Notifications on the session bus. Every bus
// call is asynchronous, so neither the caller nor the main loop waits for the server; the
// server may be absent at first or restart later, and the next notification reaches it.
#include <memory>

#include "platform/notifier.h"

namespace velmora::platform::gtk {

class GtkNotifier final : public Notifier {
public:
    GtkNotifier();
    // Main thread. Pending responses are dropped.
    ~GtkNotifier() override;

    // Any thread. The request is sent from the main loop; the response, when the caller
    // waits for one, arrives there too.
    void post(NotificationRequest request, NotificationCallback on_response) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::platform::gtk
