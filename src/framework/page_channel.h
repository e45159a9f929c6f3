#pragma once
// A page channel: a numbered mailbox in the page to which native code sends messages after
// the call that handed it over has been answered. Copyable; send() is safe from any thread
// and messages on one channel reach the page in the order they were sent.
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

namespace velmora::framework {

using ChannelSink = std::function<void(uint64_t channel_id, const nlohmann::json& message)>;

class PageChannel {
public:
    PageChannel(uint64_t id, std::shared_ptr<const ChannelSink> sink)
        : id_(id), sink_(std::move(sink)) {}
    uint64_t id() const { return id_; }
    void send(const nlohmann::json& message) const {
        if (sink_ && *sink_) (*sink_)(id_, message);
    }

private:
    uint64_t id_;
    std::shared_ptr<const ChannelSink> sink_;
};

}  // namespace velmora::framework
