#pragma once
// What leaves the program when it hands a link out or writes one to its log.
#include <string>
#include <string_view>

#include "config/url.h"

namespace velmora::config {

// A mailto: link as the mail client gets it: the address and only the fields that start a
// message (to, cc, bcc, subject, body, in any letter case, written as they came). Everything
// else goes, "attach" first (some clients attach a local file named there), and so does the
// fragment. Other URLs come back unchanged.
Url mail_client_url(Url url);

// A URL as scheme, host, port and path. Never the query or fragment (sign-in codes, invite
// and magic-link tokens) nor the user and password. Text that does not parse is cut at its
// first '?' or '#'. Not for log lines, which name the origin only (logged_origin): tokens
// ride in the path as well.
std::string redacted_url(std::string_view text);

// Where a URL points, for log lines: scheme, host and port ("https://app.example.org",
// "https://example.org:8443"), or the scheme alone ("about:") for a URL without a host.
// Never a path: invite, password-reset and sign-in links carry their tokens there too.
// Text that does not parse gives "(not a URL)".
std::string logged_origin(std::string_view text);

}  // namespace velmora::config
