#include "app/page_recovery.h"

#include <algorithm>
#include <cstdio>

#include "config/link_rules.h"
#include "config/url.h"

namespace velmora::app {
namespace {

const char* reason_text(platform::PageGoneReason reason) {
    switch (reason) {
        case platform::PageGoneReason::crashed:
            return "crashed";
        case platform::PageGoneReason::memory_limit:
            return "exceeded its memory limit";
        case platform::PageGoneReason::terminated:
            return "was terminated";
    }
    return "ended";
}

const char* kind_text(platform::LoadFailureKind kind) {
    return kind == platform::LoadFailureKind::tls ? "tls" : "network";
}

// The engine's texts are short; anything longer is cut so the page's URL stays small.
constexpr size_t kMaxErrorText = 400;

}  // namespace

std::chrono::milliseconds doubling_delay(std::chrono::milliseconds first,
                                         std::chrono::milliseconds max, unsigned attempt) {
    auto delay = first;
    for (unsigned i = 0; i < attempt && delay < max; ++i) delay *= 2;
    return std::min(delay, max);
}

std::string percent_encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string unreachable_page_url(const std::string& local_origin, const UnreachablePage& page) {
    std::string error = page.error.substr(0, kMaxErrorText);
    return local_origin + "unreachable.html?kind=" + kind_text(page.kind) +
           "&host=" + percent_encode(page.host) + "&error=" + percent_encode(error) +
           "&retry=" + std::to_string(page.retry_in_seconds) +
           "&url=" + percent_encode(page.target_url);
}

PageRecovery::PageRecovery(platform::Platform& platform,
                           std::function<platform::WebView*()> find_view, Options options)
    : platform_(platform), find_view_(std::move(find_view)), options_(std::move(options)) {}

const std::string& PageRecovery::reload_url() const {
    return last_service_url_.empty() ? options_.start_url : last_service_url_;
}

bool PageRecovery::is_service_url(const std::string& url) const {
    auto parsed = config::parse_url(url);
    // Only https: an http URL of a service host is never loaded in the window.
    if (!parsed || parsed->scheme != "https" || !parsed->host) return false;
    const auto& hosts = options_.service_hosts;
    return std::find(hosts.begin(), hosts.end(), *parsed->host) != hosts.end();
}

void PageRecovery::cancel(uint64_t& timer) {
    if (timer) platform_.cancel_timer(timer);
    timer = 0;
}

void PageRecovery::load(const std::string& url) {
    if (platform::WebView* view = find_view_()) view->load_url(url);
}

void PageRecovery::committed(const std::string& url) {
    if (!is_service_url(url)) return;  // our own pages are never what a reload goes back to
    last_service_url_ = url;
    // The service answered: the next outage starts its retries from the beginning.
    cancel(retry_timer_);
    retry_target_.clear();
    failed_tries_ = 0;
}

void PageRecovery::process_gone(platform::PageGoneReason reason) {
    cancel(reload_timer_);
    // A death soon after our last reload continues the streak; a quiet period ended it.
    if (quiet_timer_) {
        cancel(quiet_timer_);
        ++deaths_in_a_row_;
    } else {
        deaths_in_a_row_ = 0;
    }
    // A retry of an unreachable service would load into the dead view; the reload below
    // takes its place and fails into the same path if the service is still away.
    cancel(retry_timer_);
    std::chrono::milliseconds delay{0};
    if (deaths_in_a_row_ > 0) {
        delay = doubling_delay(options_.crash.first_delay, options_.crash.max_delay,
                               deaths_in_a_row_ - 1);
    }
    std::string url = retry_target_.empty() ? reload_url() : retry_target_;
    std::fprintf(stderr, "Velmora: the page's web process %s; loading %s again in %lld ms\n",
                 reason_text(reason), config::redacted_url(url).c_str(),
                 static_cast<long long>(delay.count()));
    std::fflush(stderr);

    std::weak_ptr<PageRecovery> weak = weak_from_this();
    reload_timer_ = platform_.start_timer(delay, [weak, url] {
        auto self = weak.lock();
        if (!self) return;
        self->reload_timer_ = 0;
        self->load(url);
        self->quiet_timer_ = self->platform_.start_timer(self->options_.crash.quiet_period, [weak] {
            if (auto s = weak.lock()) {
                s->quiet_timer_ = 0;
                s->deaths_in_a_row_ = 0;
            }
        });
    });
}

bool PageRecovery::load_failed(const platform::LoadFailure& failure) {
    using platform::LoadFailureKind;
    if (failure.kind != LoadFailureKind::network && failure.kind != LoadFailureKind::tls)
        return false;
    if (!is_service_url(failure.url)) return false;

    cancel(retry_timer_);
    retry_target_ = failure.url;
    UnreachablePage page;
    page.kind = failure.kind;
    page.host = config::parse_url(failure.url)->host.value_or("");
    page.error = failure.message;
    page.target_url = failure.url;
    if (failure.kind == LoadFailureKind::network) {
        auto delay = doubling_delay(options_.offline.first_delay, options_.offline.max_delay,
                                    failed_tries_++);
        page.retry_in_seconds = static_cast<int>((delay.count() + 999) / 1000);
        std::weak_ptr<PageRecovery> weak = weak_from_this();
        retry_timer_ = platform_.start_timer(delay, [weak] {
            if (auto self = weak.lock()) {
                self->retry_timer_ = 0;
                self->try_service_again();
            }
        });
    }
    // A certificate problem is never retried by itself: only the page's "Try now" does.

    // Not from inside the engine's failure report: the load starts on the next turn.
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    std::string url = unreachable_page_url(options_.local_origin, page);
    platform_.start_timer(std::chrono::milliseconds{0}, [weak, url] {
        if (auto self = weak.lock()) self->load(url);
    });
    return true;
}

void PageRecovery::try_service_again() {
    if (!retry_target_.empty()) load(retry_target_);
}

void PageRecovery::network_changed(bool available) {
    // Only a wait for the next try is cut short; a certificate problem waits for the user.
    if (!retry_timer_) return;
    cancel(retry_timer_);
    // A network that came up is a fresh start; a change while still offline keeps the
    // growing delay, so a flapping link cannot drive a fast retry loop.
    if (available) failed_tries_ = 0;
    try_service_again();
}

}  // namespace velmora::app
