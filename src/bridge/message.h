#pragma once
// Decoding of the text a page posts on the bridge, and encoding of the answer. The page is
// untrusted: every limit here is checked before anything is acted on.
//
// A call is {"key":"<per-run key>","doc":"<URL of the sending document>","origin":"<its
// origin>","id":<integer>,"cmd":"<name>","args":{...}}, and its text begins exactly with
// {"key":"<per-run key>", (the bridge's page script writes it so); anything else is refused
// before it is parsed.
// An answer is {"id": n, "ok": true, "value": v} or {"id": n, "ok": false, "error": e}.
//
// Calls the page makes in one task travel together, as a batch: {"key":"<key>","doc":"<URL>",
// "origin":"<origin>","calls":[{"id":n,"cmd":"<name>","args":{...}}, ...]}, with the same
// beginning. Its reply is {"more":<bool>,"answers":[<answer>, ...]}: the answers ready when it
// is sent, of this batch's calls or of the same document's earlier batches, and whether more
// are still to come. A batch of no calls asks for those.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

inline constexpr size_t kMaxMessageBytes = 1024 * 1024;
inline constexpr int kMaxJsonDepth = 64;
inline constexpr size_t kMaxCommandLength = 256;
// Ids stay within what a JavaScript number holds exactly.
inline constexpr uint64_t kMaxCallId = (uint64_t{1} << 53) - 1;

struct PageCall {
    uint64_t id = 0;
    // The document the call came from, as the bridge's page script saw it when the document
    // started; "" when the message named none.
    std::string document;
    // That document's origin as the same script read it ("null" when opaque); "" when the
    // message named none.
    std::string origin;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

enum class DecodeStatus {
    ok,        // `call` is set
    dropped,   // no usable id (or not a call at all): nothing is answered
    bad_key,   // not beginning with the key: dropped unparsed, and reported
    rejected,  // a usable id but a malformed call: answer `id` with `error`
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::dropped;
    PageCall call;      // ok: the call; rejected: only id is meaningful
    std::string error;  // rejected: the text the page receives
};

// Decodes one page message. The key is checked first, before any parsing, by comparing the
// message's first bytes with {"key":"<expected_key>", in time that depends on the length of
// the key only. Never throws.
DecodeResult decode_page_message(std::string_view body, std::string_view expected_key);

// One message, either form: one call, or the calls of a batch in their order. `status` is ok,
// dropped or bad_key for the message as a whole; each call of an ok message is ok or rejected
// (a call of a batch with no usable id is left out: nothing can answer it).
struct DecodedMessage {
    DecodeStatus status = DecodeStatus::dropped;
    bool batch = false;
    std::string document;  // a batch's, as for PageCall
    std::string origin;
    std::vector<DecodeResult> calls;
};
DecodedMessage decode_page_messages(std::string_view body, std::string_view expected_key);

// Compares two byte strings in time that depends on their lengths only.
bool constant_time_equal(std::string_view a, std::string_view b);

// The text every call of a run begins with: {"key":"<key>",
std::string key_prefix(std::string_view key);
// True when `body` begins with `prefix`; the time depends on the prefix's length only.
bool has_prefix_constant_time(std::string_view body, std::string_view prefix);

// The answer texts. Invalid UTF-8 in values is replaced, never thrown on.
std::string encode_success(uint64_t id, const nlohmann::json& value);
std::string encode_failure(uint64_t id, const nlohmann::json& error);
// A batch's reply, from answer texts made by the two above.
std::string encode_batch_reply(const std::vector<std::string>& answers, bool more);

}  // namespace velmora::bridge
