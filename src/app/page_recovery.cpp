#include "app/page_recovery.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "config/link_rules.h"
#include "config/url.h"
#include "i18n/i18n.h"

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

// Answers of a gateway or a server that says "not now": the page is the server's own and
// stays, and it is loaded again later.
bool is_try_later_status(int status) { return status == 502 || status == 503 || status == 504; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (the one date form senders must use) as epoch seconds.
std::optional<int64_t> parse_http_date(const std::string& text) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text.compare(25, 4, " GMT") != 0)
        return std::nullopt;
    auto number = [&text](size_t at, size_t len) -> std::optional<int> {
        int value = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
         second = number(23, 2);
    if (!day || !year || !hour || !minute || !second || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':')
        return std::nullopt;
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i) {
        if (text.compare(8, 3, kMonths[i]) == 0) month = i + 1;
    }
    if (!month || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    return days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
           *minute * 60 + *second;
}

}  // namespace

std::chrono::milliseconds doubling_delay(std::chrono::milliseconds first,
                                         std::chrono::milliseconds max, unsigned attempt) {
    auto delay = first;
    for (unsigned i = 0; i < attempt && delay < max; ++i) delay *= 2;
    return std::min(delay, max);
}

std::optional<std::chrono::seconds> parse_retry_after(const std::string& value, int64_t now) {
    if (value.empty()) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        if (value.size() > 9) return std::chrono::seconds{999999999};  // far beyond any cap
        return std::chrono::seconds{std::stoll(value)};
    }
    auto date = parse_http_date(value);
    if (!date) return std::nullopt;
    return std::chrono::seconds{std::max<int64_t>(0, *date - now)};
}

std::string unreachable_page_url(const std::string& local_origin) {
    return local_origin + "unreachable.html";
}

std::string unreachable_page_json(const UnreachablePage& page) {
    nlohmann::json state = {
        {"kind", kind_text(page.kind)},
        {"host", page.host},
        {"error", page.error.substr(0, kMaxErrorText)},
        {"retry", page.retry_in_seconds},
        {"url", page.target_url},
    };
    // The engine's text may be cut inside a character, or not be UTF-8 at all.
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unreachable_page_text_json() {
    nlohmann::json text = {
        // TRANSLATORS: the language tag of this translation (as in HTML's lang attribute:
        // de, pt-BR); it tells the local page which language its text is in.
        {"lang", i18n::tr("en")},
        {"network", i18n::tr("Velmora cannot reach the service right now. It will keep "
                             "trying by itself.")},
        {"tls", i18n::tr("Velmora did not open the service: the connection is not secure. "
                         "The server's certificate was not accepted.")},
        // TRANSLATORS: before the name of the server that did not answer.
        {"host", i18n::tr("Host:")},
        {"try_now", i18n::tr("Try now")},
        {"trying_now", i18n::tr("Trying now…")},
        // TRANSLATORS: {seconds} is replaced by a number of seconds; keep it as it is.
        {"next_try", i18n::tr("Next try in {seconds} s.")},
        {"trying_again", i18n::tr("Trying again…")},
    };
    return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unreachable_page_script(const UnreachablePage* page) {
    nlohmann::json both = {
        {"state", page ? nlohmann::json::parse(unreachable_page_json(*page)) : nullptr},
        {"words", nlohmann::json::parse(unreachable_page_text_json())},
    };
    return "window.velmoraUnreachable = " +
           both.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ";\n";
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

void PageRecovery::main_response(const platform::MainResponse& response) {
    gateway_answer_.reset();
    if (is_try_later_status(response.status) && is_service_url(response.url))
        gateway_answer_ = response;
}

void PageRecovery::committed(const std::string& url) {
    std::optional<platform::MainResponse> answer = std::move(gateway_answer_);
    gateway_answer_.reset();
    // Whatever the document, the load that brought it has ended.
    const bool was_try = try_on_its_way_;
    try_on_its_way_ = false;
    cancel(stay_timer_);
    if (!is_service_url(url)) {
        // Our own pages are never what a reload goes back to; a try that ended on anything
        // but the service did not bring it back.
        if (was_try) try_ended_without_service();
        return;
    }
    last_service_url_ = url;
    cancel(page_timer_);
    cancel(retry_timer_);
    unreachable_showing_ = false;
    if (answer && answer->url == url) {
        // The server's own "try later" page stays in the window until the next try.
        retry_target_ = url;
        auto delay = doubling_delay(options_.offline.first_delay, options_.offline.max_delay,
                                    failed_tries_++);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        if (auto asked = parse_retry_after(answer->retry_after, now)) {
            auto asked_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*asked);
            if (asked_ms < options_.offline.max_delay)
                delay = std::max(asked_ms, options_.offline.min_retry_after);
        }
        std::fprintf(stderr, "Velmora: the service answered %d; loading it again in %lld ms\n",
                     answer->status, static_cast<long long>(delay.count()));
        std::fflush(stderr);
        retry_after(delay);
        return;
    }
    // The service answered: the next outage starts its retries from the beginning.
    retry_target_.clear();
    failed_tries_ = 0;
    shown_.reset();
}

void PageRecovery::retry_after(std::chrono::milliseconds delay) {
    cancel(retry_timer_);
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    retry_timer_ = platform_.start_timer(delay, [weak] {
        if (auto self = weak.lock()) {
            self->retry_timer_ = 0;
            self->try_service_again();
        }
    });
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
    cancel(page_timer_);
    cancel(stay_timer_);
    try_on_its_way_ = false;  // its load went with the process
    std::chrono::milliseconds delay{0};
    if (deaths_in_a_row_ > 0) {
        delay = doubling_delay(options_.crash.first_delay, options_.crash.max_delay,
                               deaths_in_a_row_ - 1);
    }
    std::string url = retry_target_.empty() ? reload_url() : retry_target_;
    std::fprintf(stderr, "Velmora: the page's web process %s; loading %s again in %lld ms\n",
                 reason_text(reason), config::logged_origin(url).c_str(),
                 static_cast<long long>(delay.count()));
    std::fflush(stderr);

    std::weak_ptr<PageRecovery> weak = weak_from_this();
    reload_timer_ = platform_.start_timer(delay, [weak, url] {
        auto self = weak.lock();
        if (!self) return;
        self->reload_timer_ = 0;
        // Counts as a try: should it end without the service (a redirect elsewhere, no
        // content), the growing delay brings the next one instead of an empty view for good.
        self->retry_target_ = url;
        self->try_on_its_way_ = true;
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
    // Whatever ended it, and whatever address it ended at (a redirect's), the main frame's
    // load is over: no try is on its way any more.
    const bool was_try = try_on_its_way_;
    try_on_its_way_ = false;
    cancel(stay_timer_);
    if ((failure.kind != LoadFailureKind::network && failure.kind != LoadFailureKind::tls) ||
        !is_service_url(failure.url)) {
        // Stopped, refused by the navigation rules, or a failure elsewhere: the engine's
        // business, but a try that ended so did not bring the service back.
        if (was_try) try_ended_without_service();
        return false;
    }

    retry_target_ = failure.url;
    unreachable_showing_ = true;
    UnreachablePage page;
    page.kind = failure.kind;
    page.host = config::parse_url(failure.url)->host.value_or("");
    page.error = failure.message;
    page.target_url = failure.url;
    if (failure.kind == LoadFailureKind::network) {
        auto delay = doubling_delay(options_.offline.first_delay, options_.offline.max_delay,
                                    failed_tries_++);
        page.retry_in_seconds = static_cast<int>((delay.count() + 999) / 1000);
        retry_after(delay);
    } else {
        // The engine's verdict stands; only a later try can find a different certificate
        // (a captive portal the user has since signed in to). It comes after a long wait or
        // on a network change; the page's "Try now" is there meanwhile.
        retry_after(options_.offline.certificate_delay);
    }

    shown_ = std::move(page);
    show_unreachable_page();
    return true;
}

void PageRecovery::show_unreachable_page() {
    // Not from inside the engine's report: the load starts on the next turn. The timer is
    // kept, so that a try that comes first (a network change) is not replaced by our page
    // afterwards.
    cancel(page_timer_);
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    std::string url = unreachable_page_url(options_.local_origin);
    page_timer_ = platform_.start_timer(std::chrono::milliseconds{0}, [weak, url] {
        if (auto self = weak.lock()) {
            self->page_timer_ = 0;
            self->load(url);
        }
    });
}

void PageRecovery::stayed() {
    if (!try_on_its_way_) return;
    // The engine may report the failure that ended this load just after saying it stayed
    // (or just before); the failure decides what comes next. Judged on the next turn,
    // once every report of this load is in.
    cancel(stay_timer_);
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    stay_timer_ = platform_.start_timer(std::chrono::milliseconds{0}, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->stay_timer_ = 0;
        if (!self->try_on_its_way_) return;
        self->try_on_its_way_ = false;
        self->try_ended_without_service();
    });
}

void PageRecovery::try_ended_without_service() {
    // A try already waits (a failure report of the same load armed it), or there is
    // nothing to go back to.
    if (retry_timer_ || retry_target_.empty()) return;
    auto delay = doubling_delay(options_.offline.first_delay, options_.offline.max_delay,
                                failed_tries_++);
    // The origin only, as every line: the path of an invite or sign-in link is its token.
    std::fprintf(stderr, "Velmora: %s did not come back; trying again in %lld ms\n",
                 config::logged_origin(retry_target_).c_str(),
                 static_cast<long long>(delay.count()));
    std::fflush(stderr);
    retry_after(delay);
    if (unreachable_showing_ && shown_) {
        // Our page stayed in the window; shown again, it counts down to this try.
        if (shown_->kind == platform::LoadFailureKind::network)
            shown_->retry_in_seconds = static_cast<int>((delay.count() + 999) / 1000);
        show_unreachable_page();
    }
}

void PageRecovery::try_service_again() {
    cancel(page_timer_);  // our page would cancel this load
    if (retry_target_.empty()) return;
    try_on_its_way_ = true;
    load(retry_target_);
}

void PageRecovery::network_changed(bool available) {
    // Acts whenever a retry waits or our page is up (its retry may be on its way as a
    // load); a page of the service that works is left alone.
    if (!retry_timer_ && (!unreachable_showing_ || try_on_its_way_)) return;
    cancel(retry_timer_);
    // A network that came up is a fresh start; a change while still offline keeps the
    // growing delay, so a flapping link cannot drive a fast retry loop.
    if (available) failed_tries_ = 0;
    try_service_again();
}

}  // namespace velmora::app
