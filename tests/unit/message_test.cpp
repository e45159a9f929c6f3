#include "bridge/message.h"

#include <gtest/gtest.h>

#include "bridge/command_args.h"

using namespace velmora;
using bridge::decode_page_message;
using bridge::DecodeStatus;

namespace {
const std::string kKey = "0123456789abcdef0123456789abcdef";

// A call as the bridge's page script writes it: the key first, then the rest.
std::string call_text(const nlohmann::json& extra) {
    nlohmann::json j{
        {"id", 7}, {"cmd", "plugin:notification|notify"}, {"args", nlohmann::json::object()}};
    for (auto& [k, v] : extra.items()) {
        if (v.is_null() && k != "args")
            j.erase(k);
        else
            j[k] = v;
    }
    return "{\"key\":\"" + kKey + "\"," + j.dump().substr(1);
}
}  // namespace

TEST(DecodeMessage, AWellFormedCall) {
    auto r = decode_page_message(
        R"({"key":"0123456789abcdef0123456789abcdef","id":3,"cmd":"plugin:x|y","args":{"a":[1,{"b":null}]}})",
        kKey);
    ASSERT_EQ(r.status, DecodeStatus::ok);
    EXPECT_EQ(r.call.id, 3u);
    EXPECT_EQ(r.call.command, "plugin:x|y");
    EXPECT_EQ(r.call.args, nlohmann::json::parse(R"({"a":[1,{"b":null}]})"));
}

TEST(DecodeMessage, MissingArgsIsAnEmptyObject) {
    auto r =
        decode_page_message(R"({"key":"0123456789abcdef0123456789abcdef","id":1,"cmd":"c"})", kKey);
    ASSERT_EQ(r.status, DecodeStatus::ok);
    EXPECT_EQ(r.call.args, nlohmann::json::object());
}

TEST(DecodeMessage, KeyIsCheckedBeforeAnythingIsAnswered) {
    const std::string cases[] = {
        R"({"id":1,"cmd":"c","args":{}})",
        R"({"key":null,"id":1,"cmd":"c","args":{}})",
        R"({"key":"","id":1,"cmd":"c","args":{}})",
        R"({"key":"0123456789abcdef0123456789abcdee","id":1,"cmd":"c","args":{}})",
        R"({"key":"0123456789abcdef0123456789abcdef0","id":1,"cmd":"c","args":{}})",
        R"({"key":"0123456789ABCDEF0123456789ABCDEF","id":1,"cmd":"c","args":{}})",
        R"({"key":["0123456789abcdef0123456789abcdef"],"id":1,"cmd":"c","args":{}})",
        // malformed in other ways too: still a key failure, never a stated rejection
        R"({"key":"wrong","id":1,"cmd":5,"args":[]})",
        // the right key, but not where the bridge's script puts it: refused unparsed
        R"({"id":1,"key":"0123456789abcdef0123456789abcdef","cmd":"c","args":{}})",
        R"( {"key":"0123456789abcdef0123456789abcdef","id":1,"cmd":"c","args":{}})",
        R"({"key": "0123456789abcdef0123456789abcdef","id":1,"cmd":"c","args":{}})",
        R"({"key":"0123456789abcdef0123456789abcdef" ,"id":1,"cmd":"c","args":{}})",
        R"({"key":"0123456789abcdef0123456789abcdef"})",
        R"({"key":"0123456789abcdef0123456789abcdef)",
        // a later key replaces the first in the parsed message: it must be right too
        R"({"key":"0123456789abcdef0123456789abcdef","id":1,"cmd":"c","key":"x"})",
        // not a call at all
        "",
        "null",
        "[]",
        "\"text\"",
        "42",
        "{",
        "{\"key\":",
        "not json",
    };
    for (const auto& text : cases) {
        EXPECT_EQ(decode_page_message(text, kKey).status, DecodeStatus::bad_key) << text;
    }
}

// The prefix check reads the first bytes only, and never more than the body holds.
TEST(DecodeMessage, KeyPrefixTable) {
    const std::string prefix = bridge::key_prefix(kKey);
    EXPECT_EQ(prefix, "{\"key\":\"" + kKey + "\",");
    struct Case {
        std::string body;
        bool has;
    };
    const Case cases[] = {
        {prefix, true},
        {prefix + "\"id\":1}", true},
        {prefix.substr(0, prefix.size() - 1), false},
        {"", false},
        {"x" + prefix, false},
        {"{\"key\":\"" + std::string(kKey.size(), '0') + "\",", false},
        {std::string(prefix).replace(prefix.size() - 3, 1, "E"), false},
        {std::string(bridge::kMaxMessageBytes, '{'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::has_prefix_constant_time(c.body, prefix), c.has) << c.body.substr(0, 60);
    }
}

TEST(DecodeMessage, TheSendingDocumentAndItsOriginAreRead) {
    auto r = decode_page_message(
        call_text({{"doc", "https://app.velmora.chat/c/1"}, {"origin", "https://app.velmora.chat"}}),
        kKey);
    ASSERT_EQ(r.status, DecodeStatus::ok);
    EXPECT_EQ(r.call.document, "https://app.velmora.chat/c/1");
    EXPECT_EQ(r.call.origin, "https://app.velmora.chat");
    auto opaque = decode_page_message(call_text({{"origin", "null"}}), kKey);
    ASSERT_EQ(opaque.status, DecodeStatus::ok);
    EXPECT_EQ(opaque.call.origin, "null");
    EXPECT_EQ(decode_page_message(call_text({}), kKey).call.document, "");
    EXPECT_EQ(decode_page_message(call_text({}), kKey).call.origin, "");
    for (const auto& [field, error] :
         {std::pair{"doc", "invalid message: `doc` must be a string"},
          std::pair{"origin", "invalid message: `origin` must be a string"}}) {
        auto bad = decode_page_message(call_text({{field, 5}}), kKey);
        ASSERT_EQ(bad.status, DecodeStatus::rejected) << field;
        EXPECT_EQ(bad.error, error);
    }
}

TEST(DecodeMessage, WithoutAUsableIdNothingIsAnswered) {
    const std::string cases[] = {
        std::string("{\"key\":\"") + kKey + "\",\"id\":1,\"cmd\":\"c\"}trailing",
        call_text({{"id", nullptr}}),
        call_text({{"id", -1}}),
        call_text({{"id", 1.5}}),
        call_text({{"id", "1"}}),
        call_text({{"id", 9007199254740992ull}}),
        std::string(bridge::kMaxMessageBytes + 1, ' '),
    };
    for (const auto& text : cases) {
        auto status = decode_page_message(text, kKey).status;
        EXPECT_EQ(status, DecodeStatus::dropped) << text.substr(0, 80);
    }
}

TEST(DecodeMessage, MalformedCallsWithAnIdAreRejectedWithAReason) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {call_text({{"cmd", nullptr}}), "invalid message: `cmd` must be a string"},
        {call_text({{"cmd", 12}}), "invalid message: `cmd` must be a string"},
        {call_text({{"cmd", ""}}), "invalid message: `cmd` is empty or too long"},
        {call_text({{"cmd", std::string(300, 'c')}}),
         "invalid message: `cmd` is empty or too long"},
        {call_text({{"args", nlohmann::json::array()}}),
         "invalid message: `args` must be an object"},
        {call_text({{"args", "x"}}), "invalid message: `args` must be an object"},
        {call_text({{"args", nullptr}}), "invalid message: `args` must be an object"},
        {call_text({{"extra", 1}}), "invalid message: unknown field"},
    };
    for (const auto& c : cases) {
        auto r = decode_page_message(c.text, kKey);
        ASSERT_EQ(r.status, DecodeStatus::rejected) << c.text;
        EXPECT_EQ(r.call.id, 7u);
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

TEST(DecodeMessage, DeepNestingIsRejectedNotRecursedInto) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    std::string text = std::string("{\"key\":\"") + kKey +
                       "\",\"id\":9,\"cmd\":\"c\",\"args\":{\"a\":" + deep + "}}";
    auto r = decode_page_message(text, kKey);
    ASSERT_EQ(r.status, DecodeStatus::rejected);
    EXPECT_EQ(r.call.id, 9u);
    // Just under the limit is fine.
    std::string ok =
        std::string(bridge::kMaxJsonDepth - 3, '[') + std::string(bridge::kMaxJsonDepth - 3, ']');
    auto fine = decode_page_message(std::string("{\"key\":\"") + kKey +
                                        "\",\"id\":9,\"cmd\":\"c\",\"args\":{\"a\":" + ok + "}}",
                                    kKey);
    EXPECT_EQ(fine.status, DecodeStatus::ok);
}

// A batch as the bridge's page script writes it: the key first, then the document, its
// origin and the calls.
std::string batch_text(const std::string& calls, const std::string& head_extra = "") {
    return "{\"key\":\"" + kKey + "\",\"doc\":\"https://app.velmora.chat/\",\"origin\":" +
           "\"https://app.velmora.chat\"" + head_extra + ",\"calls\":" + calls + "}";
}

TEST(DecodeBatch, EachCallIsDecodedAsASingleOneWouldBeAndKeepsItsPlace) {
    auto m = bridge::decode_page_messages(
        batch_text(R"([{"id":1,"cmd":"plugin:a|b","args":{"x":[1]}},)"
                   R"({"cmd":"no id"},)"
                   R"({"id":2,"cmd":7},)"
                   R"({"id":3,"cmd":"c","args":{},"doc":"https://elsewhere.test/"},)"
                   R"(5,)"
                   R"({"id":4,"cmd":"d"}])"),
        kKey);
    ASSERT_EQ(m.status, DecodeStatus::ok);
    EXPECT_TRUE(m.batch);
    EXPECT_EQ(m.document, "https://app.velmora.chat/");
    EXPECT_EQ(m.origin, "https://app.velmora.chat");
    // The calls without an id are left out: nothing could answer them.
    ASSERT_EQ(m.calls.size(), 4u);
    EXPECT_EQ(m.calls[0].status, DecodeStatus::ok);
    EXPECT_EQ(m.calls[0].call.id, 1u);
    EXPECT_EQ(m.calls[0].call.command, "plugin:a|b");
    EXPECT_EQ(m.calls[0].call.args, nlohmann::json::parse(R"({"x":[1]})"));
    EXPECT_EQ(m.calls[1].status, DecodeStatus::rejected);
    EXPECT_EQ(m.calls[1].call.id, 2u);
    EXPECT_EQ(m.calls[1].error, "invalid message: `cmd` must be a string");
    // A call cannot name a document of its own: that is the head's, written by the script.
    EXPECT_EQ(m.calls[2].status, DecodeStatus::rejected);
    EXPECT_EQ(m.calls[2].error, "invalid message: unknown field");
    EXPECT_EQ(m.calls[3].status, DecodeStatus::ok);
    EXPECT_EQ(m.calls[3].call.args, nlohmann::json::object());

    auto empty = bridge::decode_page_messages(batch_text("[]"), kKey);
    EXPECT_EQ(empty.status, DecodeStatus::ok);
    EXPECT_TRUE(empty.batch);
    EXPECT_TRUE(empty.calls.empty());

    // A single call is still one, with its document beside it.
    auto single = bridge::decode_page_messages(call_text({{"doc", "https://d.test/"}}), kKey);
    ASSERT_EQ(single.status, DecodeStatus::ok);
    EXPECT_FALSE(single.batch);
    ASSERT_EQ(single.calls.size(), 1u);
    EXPECT_EQ(single.calls[0].call.document, "https://d.test/");
}

TEST(DecodeBatch, AHeadNotAsTheScriptWritesItDropsTheWholeBatch) {
    const std::string one = R"([{"id":1,"cmd":"c"}])";
    struct Case {
        std::string text;
        DecodeStatus status;
    };
    const Case cases[] = {
        {batch_text(R"({"id":1,"cmd":"c"})"), DecodeStatus::dropped},
        {batch_text("null"), DecodeStatus::dropped},
        {batch_text(one, R"(,"x":1)"), DecodeStatus::dropped},
        {batch_text(one, R"(,"id":1)"), DecodeStatus::dropped},
        {"{\"key\":\"" + kKey + "\",\"doc\":5,\"calls\":" + one + "}", DecodeStatus::dropped},
        {"{\"key\":\"" + kKey + "\",\"origin\":[],\"calls\":" + one + "}", DecodeStatus::dropped},
        {"{\"key\":\"" + kKey + "\",\"calls\":" + one + ",\"key\":\"other\"}",
         DecodeStatus::bad_key},
        {"{\"key\":\"wrong\",\"calls\":" + one + "}", DecodeStatus::bad_key},
    };
    for (const auto& c : cases) {
        auto m = bridge::decode_page_messages(c.text, kKey);
        EXPECT_EQ(m.status, c.status) << c.text;
        EXPECT_TRUE(m.calls.empty()) << c.text;
    }
    // Without a head document the calls are still read; the bridge refuses them as from no
    // committed document.
    auto bare = bridge::decode_page_messages("{\"key\":\"" + kKey + "\",\"calls\":" + one + "}", kKey);
    EXPECT_EQ(bare.status, DecodeStatus::ok);
    EXPECT_EQ(bare.document, "");
    EXPECT_EQ(bare.calls.size(), 1u);
}

TEST(DecodeBatch, NestingIsLimitedPerCallAsForASingleCall) {
    auto nested = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // The same arguments are fine in a single call and in a batch, and too deep in both.
    const int fine = bridge::kMaxJsonDepth - 3, deep = bridge::kMaxJsonDepth;
    for (int levels : {fine, deep}) {
        auto single = decode_page_message(call_text({{"args", {{"a", nlohmann::json::parse(nested(levels))}}}}), kKey);
        auto m = bridge::decode_page_messages(
            batch_text("[{\"id\":1,\"cmd\":\"c\",\"args\":{\"a\":" + nested(levels) +
                       "}},{\"id\":2,\"cmd\":\"c\"}]"),
            kKey);
        ASSERT_EQ(m.status, DecodeStatus::ok) << levels;
        ASSERT_EQ(m.calls.size(), 2u) << levels;
        const DecodeStatus expected = levels == fine ? DecodeStatus::ok : DecodeStatus::rejected;
        EXPECT_EQ(single.status, expected) << levels;
        EXPECT_EQ(m.calls[0].status, expected) << levels;
        // Its neighbour is not touched by it.
        EXPECT_EQ(m.calls[1].status, DecodeStatus::ok) << levels;
    }
    // Far too deep is not recursed into, and only that call is rejected.
    auto m = bridge::decode_page_messages(
        batch_text("[{\"id\":2,\"cmd\":\"c\"},{\"id\":1,\"cmd\":\"c\",\"args\":{\"a\":" +
                   nested(100000) + "}}]"),
        kKey);
    ASSERT_EQ(m.calls.size(), 2u);
    EXPECT_EQ(m.calls[0].status, DecodeStatus::ok);
    EXPECT_EQ(m.calls[1].status, DecodeStatus::rejected);
    EXPECT_EQ(m.calls[1].call.id, 1u);
}

TEST(EncodeAnswer, ABatchReplySaysFirstWhetherMoreAreToCome) {
    // The page's script reads the first bytes only, to know whether to wait for more.
    EXPECT_EQ(bridge::encode_batch_reply({}, true), R"({"more":true,"answers":[]})");
    EXPECT_EQ(bridge::encode_batch_reply({bridge::encode_success(1, true),
                                          bridge::encode_failure(2, "no")},
                                         false),
              R"({"more":false,"answers":[{"id":1,"ok":true,"value":true},)"
              R"({"error":"no","id":2,"ok":false}]})");
}

TEST(DecodeMessage, ConstantTimeEqualIsExact) {
    EXPECT_TRUE(bridge::constant_time_equal("abc", "abc"));
    EXPECT_FALSE(bridge::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(bridge::constant_time_equal("abc", "ab"));
    EXPECT_FALSE(bridge::constant_time_equal("", "a"));
    EXPECT_TRUE(bridge::constant_time_equal("", ""));
}

TEST(EncodeAnswer, ShapesAndInvalidUtf8IsReplacedNotThrown) {
    EXPECT_EQ(nlohmann::json::parse(bridge::encode_success(5, true)),
              nlohmann::json::parse(R"({"id":5,"ok":true,"value":true})"));
    EXPECT_EQ(nlohmann::json::parse(bridge::encode_failure(6, "no")),
              nlohmann::json::parse(R"({"id":6,"ok":false,"error":"no"})"));
    std::string text;
    EXPECT_NO_THROW(text = bridge::encode_failure(1, std::string("bad \xff byte")));
    EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(CommandArgs, ExactRejectionTexts) {
    nlohmann::json args = nlohmann::json::parse(
        R"({"s":"x","n":5,"neg":-1,"f":1.5,"a":[1],"o":{"k":1},"nul":null,"b":true,
            "ch":{"__velmoraChannel":4},"badch":{"__velmoraChannel":"4"}})");
    std::vector<uint64_t> channels_made;
    framework::CommandCall call{"notify", args, "main", [&](uint64_t id) {
                                    channels_made.push_back(id);
                                    return framework::PageChannel(id, nullptr);
                                }};
    bridge::CommandArgs a(call);

    EXPECT_EQ(a.required_string("s").value(), "x");
    EXPECT_EQ(a.required_string("missing").error(), "command notify missing required key missing");
    EXPECT_EQ(a.required_string("nul").error(), "command notify missing required key nul");
    EXPECT_EQ(
        a.required_string("n").error(),
        "invalid args `n` for command `notify`: invalid type: integer `5`, expected a string");
    EXPECT_FALSE(a.optional_string("missing").value());
    EXPECT_EQ(
        a.optional_string("b").error(),
        "invalid args `b` for command `notify`: invalid type: boolean `true`, expected a string");

    EXPECT_EQ(a.required_unsigned("n").value(), 5u);
    EXPECT_EQ(a.required_unsigned("neg").error(),
              "invalid args `neg` for command `notify`: invalid type: integer `-1`, expected an "
              "unsigned integer");
    EXPECT_EQ(a.required_unsigned("f").error(),
              "invalid args `f` for command `notify`: invalid type: floating point, expected an "
              "unsigned integer");
    EXPECT_EQ(a.required_unsigned("missing").error(),
              "command notify missing required key missing");

    EXPECT_EQ(a.required_array("a").value(), nlohmann::json::parse("[1]"));
    EXPECT_EQ(a.required_array("o").error(),
              "invalid args `o` for command `notify`: invalid type: map, expected a sequence");
    EXPECT_EQ(a.required_object("o").value(), nlohmann::json::parse(R"({"k":1})"));
    EXPECT_EQ(a.required_object("a").error(),
              "invalid args `a` for command `notify`: invalid type: sequence, expected a map");
    EXPECT_FALSE(a.optional_object("missing").value());

    auto ch = a.required_channel("ch");
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch.value().id(), 4u);
    EXPECT_EQ(channels_made, std::vector<uint64_t>{4});
    EXPECT_EQ(a.required_channel("badch").error(),
              "invalid args `badch` for command `notify`: expected a channel");
    EXPECT_EQ(a.required_channel("n").error(),
              "invalid args `n` for command `notify`: expected a channel");
    EXPECT_EQ(a.required_channel("missing").error(), "command notify missing required key missing");
}
