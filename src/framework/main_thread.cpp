/*
 * One mutex guards the open set and the ended flag, so a call either enters in time for end() to
 * fail it or is refused.
 */
#include "framework/main_thread.h"

namespace velmora::framework {

bool MainThreadCalls::enter(const std::shared_ptr<detail::PendingCallBase>& call) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    open_.insert(call);
    return true;
}

void MainThreadCalls::leave(const detail::PendingCallBase* call) {
    std::lock_guard lock(mutex_);
    // Finds nothing once end() has taken the set.
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->get() == call) {
            open_.erase(it);
            return;
        }
    }
}

void MainThreadCalls::end() {
    std::set<std::shared_ptr<detail::PendingCallBase>> open;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        // Empties the set, so a second end() has nothing to fail.
        open.swap(open_);
    }
    // Outside the lock: a woken caller leaves at once.
    for (const auto& call : open) call->fail(kLoopEndedError);
}

}  // namespace velmora::framework
