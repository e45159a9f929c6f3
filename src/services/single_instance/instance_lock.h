#pragma once
// Held by the first instance in the resource registry until exit. Releasing it stops the
// listener and removes the socket file, but only while the file is still the one this
// process bound: a newer instance's socket at the same path is left alone.
#include <memory>
#include <string>

#include "services/single_instance/handoff_listener.h"

namespace velmora::services::single_instance {

class InstanceLock {
  public:
    InstanceLock(std::string path, std::unique_ptr<HandoffListener> listener)
        : path_(std::move(path)), listener_(std::move(listener)) {}
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::string& path() const { return path_; }
    bool listening() const { return listener_ != nullptr; }

  private:
    std::string path_;
    std::unique_ptr<HandoffListener> listener_;  // null when binding failed
};

}  // namespace velmora::services::single_instance
