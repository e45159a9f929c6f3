#pragma once
// Keeps the main window's page alive for as long as the program runs: reloads it when its
// web process dies, and when the service cannot be reached shows a page of our own and
// tries again by itself. Main thread only; the timers come from the platform.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace velmora::app {

// Reloads after a dead web process: the first at once; each further death within
// `quiet_period` of the previous reload waits twice as long, from `first_delay` up to
// `max_delay`, so a page that kills its process on every load cannot spin the CPU.
struct CrashReloadPolicy {
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{60000};
    std::chrono::milliseconds quiet_period{30000};
};

// Retries of an unreachable service, and reloads of a gateway's "try later" answer (502,
// 503, 504): from `first_delay`, doubling, at most `max_delay`; at once when the system
// reports a network change. A certificate problem is tried again only after the long
// `certificate_delay` (or on a network change: a captive portal signed in to).
struct OfflineRetryPolicy {
    std::chrono::milliseconds first_delay{2000};
    std::chrono::milliseconds max_delay{60000};
    std::chrono::milliseconds certificate_delay{600000};
    // A Retry-After sooner than this is not taken: a server cannot drive a reload loop.
    std::chrono::milliseconds min_retry_after{1000};
};

// The delay a Retry-After header asks for: delta-seconds, or an HTTP date taken relative
// to `now` (seconds since the epoch). nullopt for anything else.
std::optional<std::chrono::seconds> parse_retry_after(const std::string& value, int64_t now);

// The delay before retry number `attempt` (0 for the first): first * 2^attempt, at most max.
std::chrono::milliseconds doubling_delay(std::chrono::milliseconds first,
                                         std::chrono::milliseconds max, unsigned attempt);

// What the local "cannot reach the service" page shows. The program keeps it and serves it
// with the page's words at kUnreachableScriptPath under the local origin, which the page
// loads as a script of its own origin; the page's address carries nothing, so no content
// can choose what it says or where "Try now" goes.
struct UnreachablePage {
    platform::LoadFailureKind kind = platform::LoadFailureKind::network;
    std::string host;
    std::string error;          // the engine's text, shown as text only
    std::string target_url;     // where "Try now" goes
    int retry_in_seconds = -1;  // -1: no automatic retry
};
// "<local_origin>unreachable.html".
std::string unreachable_page_url(const std::string& local_origin);

// {"kind":"network"|"tls","host":..,"error":..,"retry":..,"url":..}; the error text cut to a
// few hundred bytes, invalid UTF-8 replaced.
std::string unreachable_page_json(const UnreachablePage& page);

// The page's own words in the user's language:
// {"lang":..,"network":..,"tls":..,"host":..,"try_now":..,"trying_now":..,"next_try":..,
//  "trying_again":..}. "next_try" holds "{seconds}" where the page puts the count.
std::string unreachable_page_text_json();

// Both for the page, as a script of its origin (a URL of a scheme of our own has an opaque
// origin, so the engine refuses the page's fetch of it):
// `window.velmoraUnreachable = {"state": <state or null>, "words": <words>};`, all of it
// ASCII, so nothing in the engine's error text can end the statement.
inline constexpr const char* kUnreachableScriptPath = "/unreachable-state.js";
std::string unreachable_page_script(const UnreachablePage* page);

class PageRecovery : public std::enable_shared_from_this<PageRecovery> {
  public:
    struct Options {
        std::string start_url;
        std::array<std::string, 3> service_hosts;
        std::string local_origin;
        CrashReloadPolicy crash;
        OfflineRetryPolicy offline;
    };
    // `find_view` returns the main window's web view, or nullptr when there is none.
    PageRecovery(platform::Platform& platform, std::function<platform::WebView*()> find_view,
                 Options options);

    // The engine's reports about the main frame (see platform::PageEvents).
    void main_response(const platform::MainResponse& response);
    void committed(const std::string& url);
    bool load_failed(const platform::LoadFailure& failure);
    // A main-frame load ended without a new document and without a failure report of its
    // own (a 204 answer, a download, a load stopped); may come before or after load_failed
    // for the same load.
    void stayed();
    void process_gone(platform::PageGoneReason reason);
    // The system's network connectivity changed.
    void network_changed(bool available);

    // The URL a reload goes to: the last service page the main frame committed, else the
    // start URL.
    const std::string& reload_url() const;

    // What the unreachable page shows now; nullopt once the service answered again.
    const std::optional<UnreachablePage>& unreachable_page() const { return shown_; }

  private:
    bool is_service_url(const std::string& url) const;
    void load(const std::string& url);
    void try_service_again();
    void retry_after(std::chrono::milliseconds delay);
    // The try on its way ended without bringing the service back: the next one is due after
    // the next step of the growing delay.
    void try_ended_without_service();
    void show_unreachable_page();
    void cancel(uint64_t& timer);

    platform::Platform& platform_;
    std::function<platform::WebView*()> find_view_;
    Options options_;
    std::string last_service_url_;

    unsigned deaths_in_a_row_ = 0;
    uint64_t reload_timer_ = 0;
    uint64_t quiet_timer_ = 0;

    std::string retry_target_;
    std::optional<UnreachablePage> shown_;
    unsigned failed_tries_ = 0;
    uint64_t retry_timer_ = 0;
    uint64_t page_timer_ = 0;           // shows our unreachable page on the next turn
    bool unreachable_showing_ = false;  // from a failure until the service commits again
    bool try_on_its_way_ = false;       // a retry's load that has not ended yet
    uint64_t stay_timer_ = 0;           // judges a load that stayed once its failure is in
    std::optional<platform::MainResponse> gateway_answer_;  // a 502/503/504 about to commit
};

}  // namespace velmora::app
