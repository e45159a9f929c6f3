#pragma once
// A page channel: a numbered mailbox in the page to which native code sends messages after
// the call that handed it over has been answered. Copyable; send() is safe from any thread
// and messages on one channel reach the page in the order they were sent. A channel closes
// for good when the page that handed it over goes away (a new document, a dead web
// process); from then on messages are dropped, never given to another page.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

namespace velmora::framework {

using ChannelSink = std::function<void(uint64_t channel_id, const nlohmann::json& message)>;

// Set once the page behind a set of channels is gone. Shared by those channels.
using PageGone = std::atomic<bool>;

class PageChannel {
public:
    PageChannel(uint64_t id, std::shared_ptr<const ChannelSink> sink,
                std::shared_ptr<const PageGone> page_gone = nullptr)
        : id_(id), sink_(std::move(sink)), page_gone_(std::move(page_gone)) {}
    uint64_t id() const { return id_; }
    bool closed() const { return page_gone_ && page_gone_->load(); }
    // Identifies the page that handed the channel over (shared by its channels); may be null.
    const PageGone* page() const { return page_gone_.get(); }
    void send(const nlohmann::json& message) const {
        if (closed()) return;
        if (sink_ && *sink_) (*sink_)(id_, message);
    }

private:
    uint64_t id_;
    std::shared_ptr<const ChannelSink> sink_;
    std::shared_ptr<const PageGone> page_gone_;
};

}  // namespace velmora::framework
