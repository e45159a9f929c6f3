#pragma once
// Resources the application holds until exit (e.g. the instance lock). Released in reverse
// order of registration during the exit clean-up.
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::framework {

class ResourceRegistry {
public:
    ~ResourceRegistry() { release_all(); }

    // Takes ownership; the value's destructor does the release.
    template <class T>
    void add(T resource) {
        std::lock_guard lock(mutex_);
        resources_.emplace_back(std::make_shared<T>(std::move(resource)));
    }

    void release_all() {
        std::vector<std::shared_ptr<void>> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(resources_);
        }
        while (!taken.empty()) taken.pop_back();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<void>> resources_;
};

}  // namespace velmora::framework
