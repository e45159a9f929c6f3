#pragma once
// Windows by label. Lookups are safe from any thread; the windows themselves may only be
// used on the main thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window.h"

namespace velmora::framework {

class WindowRegistry {
public:
    void add(std::shared_ptr<platform::Window> window) {
        std::lock_guard lock(mutex_);
        windows_[window->label()] = std::move(window);
    }
    // Null when no window has that label.
    std::shared_ptr<platform::Window> find(const std::string& label) const {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    std::map<std::string, std::shared_ptr<platform::Window>> all() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<platform::Window>> windows_;
};

}  // namespace velmora::framework
