#pragma once
// Held by the first instance in the resource registry until exit. Releasing it stops the
// listener and removes the socket file, but only while the file is still the one this
// process bound (a newer instance's socket at the same path is left alone), and only then
// lets go of the claim lock, so no other launch can claim while our file is still there.
#include <memory>
#include <string>

#include "services/single_instance/handoff_listener.h"

namespace velmora::services::single_instance {

class InstanceLock {
  public:
    // Takes ownership of `lock_fd` (the held claim lock; -1 when there is none).
    InstanceLock(std::string path, std::unique_ptr<HandoffListener> listener, int lock_fd = -1)
        : path_(std::move(path)), listener_(std::move(listener)), lock_fd_(lock_fd) {}
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::string& path() const { return path_; }
    bool listening() const { return listener_ != nullptr; }
    // Refuses later connects at once; the socket file and the lock stay until release.
    void stop_accepting() {
        if (listener_) listener_->stop_accepting();
    }

  private:
    std::string path_;
    std::unique_ptr<HandoffListener> listener_;  // null when binding failed
    int lock_fd_;
};

}  // namespace velmora::services::single_instance
