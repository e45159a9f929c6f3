/*
 * Fixes the format in which a second instance hands its start over to the first: working
 * directory, two zero bytes, then the arguments joined by single zero bytes. Building replaces
 * bytes that are not UTF-8, while parsing rejects them, so what one side builds the other can
 * read. An activation token travels as one more argument, added before building and taken out
 * after parsing. The last tests cover the socket's file name and the longest path it may have.
 */
#include "services/single_instance/handoff_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/single_instance/socket_path.h"

using namespace velmora::services::single_instance;
using namespace std::string_literals;

namespace {
// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";
}

// One replacement stands for the longest run of bytes that could still begin a valid character. E2
// 82 could begin the euro sign, so the pair becomes one. After E0 the next byte must be A0 to BF,
// so in E0 80 AF each byte is replaced alone, giving three.
TEST(HandoffMessage, LossyUtf8ReplacesEachMaximalSubpart) {
    struct Case {
        std::string in, out;
    };
    // Some literals are split because a hex escape takes in all hex digits that follow: "\xFF"
    // directly before "b" would read as one longer escape. The `s` suffix keeps text after a zero
    // byte, which a plain literal would lose.
    std::vector<Case> cases{
        {"", ""},
        {"/home/ana", "/home/ana"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"\xC3", kFffd},      // truncated two-byte sequence
        {"\xE2\x82", kFffd},  // truncated three-byte: one subpart
        {"\xE2\x82"
         "x",
         kFffd + "x"},
        {"\xC0\xAF", kFffd + kFffd},                          // overlong lead is never valid
        {"\xE0\x80\xAF", kFffd + kFffd + kFffd},              // overlong three-byte
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xF0\x9F\x98", kFffd},
        {"\x80\x80", kFffd + kFffd},  // lone continuation bytes
        {"a\0b"s, "a\0b"s},           // zero bytes are text too
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // Replaced text must itself pass the validator, or the receiver would drop the message.
    for (const auto& c : cases) EXPECT_TRUE(is_valid_utf8(c.out)) << testing::PrintToString(c.out);
}

// The separator is written even when the directory or the argument list is empty. No arguments and
// one empty argument would both give "/\0\0", which is read back as one empty argument.
// Replacement works within each piece: in "\xC3(" the lone lead byte is replaced and the bracket
// stays.
TEST(HandoffMessage, BuildsDirectorySeparatorAndZeroJoinedArgs) {
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        std::string out;
    };
    std::vector<Case> cases{
        {"/home/ana", {"/usr/bin/velmora"}, "/home/ana\0\0/usr/bin/velmora"s},
        {"/home/ana",
         {"/usr/bin/velmora", "--hidden", "x y"},
         "/home/ana\0\0/usr/bin/velmora\0--hidden\0x y"s},
        {"", {"velmora"}, "\0\0velmora"s},          // unknown directory
        {"/", {"velmora", ""}, "/\0\0velmora\0"s},  // empty last argument
        {"/", {}, "/\0\0"s},
        {"/d\xFFir", {"v", "\xC3(", "ok"}, "/d" + kFffd + "ir\0\0v\0"s + kFffd + "(\0ok"s},
    };
    for (const auto& c : cases) EXPECT_EQ(build_handoff_message(c.cwd, c.args), c.out);
}

// Traced for "/\0\0\0a": the first pair of zeros ends the directory "/", and the rest, "\0a",
// splits at its zero into an empty argument and "a". A single zero, as in "a\0b", is no separator.
TEST(HandoffMessage, ParsesAtTheFirstDoubleZero) {
    struct Case {
        std::string in;
        std::string cwd;
        std::vector<std::string> args;
    };
    std::vector<Case> cases{
        {"/home/ana\0\0/usr/bin/velmora\0--hidden"s, "/home/ana", {"/usr/bin/velmora", "--hidden"}},
        {"/home/ana\0\0/usr/bin/velmora"s, "/home/ana", {"/usr/bin/velmora"}},
        {"\0\0velmora"s, "", {"velmora"}},
        // No separator: the text is discarded, one empty argument.
        {"just some text", "", {""}},
        {"a\0b"s, "", {""}},
        // Nothing at all behaves the same.
        {"", "", {""}},
        // A trailing zero gives an empty last argument; an empty argument text one argument.
        {"/\0\0v\0"s, "/", {"v", ""}},
        {"/\0\0"s, "/", {""}},
        // Only the first pair separates; later pairs are empty arguments.
        {"/\0\0a\0\0b"s, "/", {"a", "", "b"}},
        {"/\0\0\0a"s, "/", {"", "a"}},
        {"caf\xC3\xA9\0\0\xE2\x82\xAC"s, "caf\xC3\xA9", {"\xE2\x82\xAC"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_handoff_message(c.in);
        // Must hold before the result is dereferenced below.
        ASSERT_TRUE(parsed) << testing::PrintToString(c.in);
        EXPECT_EQ(parsed->working_dir, c.cwd) << testing::PrintToString(c.in);
        EXPECT_EQ(parsed->args, c.args) << testing::PrintToString(c.in);
    }
}

// The whole text is checked, so one bad byte in the directory or in the last argument rejects the
// message. The lone "\x80" has no separator; valid text of that kind gives one empty argument, but
// this is still refused.
TEST(HandoffMessage, DropsTextThatIsNotUtf8) {
    for (std::string bad : {"/home\xFF\0\0v"s, "/\0\0v\0\xC3"s, "\xED\xA0\x80"s, "\x80"s,
                            "/\0\0\xF8\x88\x80\x80\x80"s}) {
        EXPECT_FALSE(parse_handoff_message(bad)) << testing::PrintToString(bad);
    }
}

// The trip loses nothing but the invalid bytes: the empty argument in the middle keeps its place,
// and each "\xFF" arrives as U+FFFD.
TEST(HandoffMessage, RoundTripsWhatTheSecondInstanceWrites) {
    std::vector<std::string> args{"/opt/Velmora/velmora", "--hidden", "", "n\xC3\xA4me", "\xFF"};
    auto parsed = parse_handoff_message(build_handoff_message("/home/b\xFF", args));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->working_dir, "/home/b" + kFffd);
    EXPECT_EQ(parsed->args, (std::vector<std::string>{"/opt/Velmora/velmora", "--hidden", "",
                                                      "n\xC3\xA4me", kFffd}));
}

TEST(HandoffMessage, ActivationTokenTravelsAsAnArgumentTheReceiverTakesOut) {
    struct Case {
        std::string name;
        std::vector<std::string> received;
        std::vector<std::string> args_left;
        std::string token;
    };
    // Each matching argument after the program is removed, even when its value is empty or a later
    // one wins. An empty result can therefore mean no token or an empty one.
    std::vector<Case> cases{
        {"none", {"/usr/bin/velmora", "--hidden"}, {"/usr/bin/velmora", "--hidden"}, ""},
        {"appended by the sender",
         {"/usr/bin/velmora", "--hidden", "--activation-token=seat0_7"},
         {"/usr/bin/velmora", "--hidden"},
         "seat0_7"},
        {"anywhere after the program, last wins",
         {"/usr/bin/velmora", "--activation-token=a", "x", "--activation-token=b"},
         {"/usr/bin/velmora", "x"},
         "b"},
        {"the program path is never one", {"--activation-token=p"}, {"--activation-token=p"}, ""},
        {"empty value", {"/v", "--activation-token="}, {"/v"}, ""},
        {"only the exact prefix", {"/v", "--activation-token", "--Activation-token=z"},
         {"/v", "--activation-token", "--Activation-token=z"}, ""},
        {"nothing at all", {}, {}, ""},
    };
    // Copied on purpose, since taking the token out changes the argument list.
    for (auto c : cases) {
        EXPECT_EQ(take_activation_token(c.received), c.token) << c.name;
        EXPECT_EQ(c.received, c.args_left) << c.name;
    }
}

TEST(HandoffMessage, TokenArgumentKeepsTheMessageFormat) {
    const std::vector<std::string> args{"/usr/bin/velmora", "--hidden"};
    // An empty token adds no argument, so the message is the same as without the feature.
    EXPECT_EQ(with_activation_token(args, ""), args);
    auto sent = with_activation_token(args, "gnome-shell/velmora/123-4-host_TIME99");
    // A receiver that does not know the argument reads one more ordinary argument.
    auto handoff = parse_handoff_message(build_handoff_message("/home/ana", sent));
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->working_dir, "/home/ana");
    EXPECT_EQ(handoff->args,
              (std::vector<std::string>{"/usr/bin/velmora", "--hidden",
                                        "--activation-token=gnome-shell/velmora/123-4-host_TIME99"}));
    EXPECT_EQ(take_activation_token(handoff->args), "gnome-shell/velmora/123-4-host_TIME99");
    EXPECT_EQ(handoff->args, args);
}

// Each dot or dash becomes one underscore without merging runs, and other bytes pass through,
// including non-ASCII ones. The mapping is not reversible: "a.b" and "a-b" share the file name
// "a_b_si.sock".
TEST(SocketPath, FileNameReplacesDotsAndDashes) {
    struct Case {
        std::string identifier, file;
    };
    std::vector<Case> cases{
        {"com.velmora.desktop", "com_velmora_desktop_si.sock"},
        {"com.example.app", "com_example_app_si.sock"},
        {"org.my-app.x_y", "org_my_app_x_y_si.sock"},
        {"a..b--c", "a__b__c_si.sock"},
        {"caf\xC3\xA9", "caf\xC3\xA9_si.sock"},
    };
    for (const auto& c : cases) EXPECT_EQ(socket_file_name(c.identifier), c.file);
}

TEST(SocketPath, MustFitASocketAddressAndHoldNoZeroByte) {
    auto ok = socket_path_in("/run/user/1000", "com.velmora.desktop");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.value(), "/run/user/1000/com_velmora_desktop_si.sock");

    // 107 bytes is the longest path a Linux socket address holds with its terminating zero.
    const std::string file = socket_file_name("com.velmora.desktop");
    // The file name has 27 bytes, so this makes "/" plus 78 letters, 79 bytes. With the joining
    // slash that is 79 + 1 + 27 = 107; one more letter gives 108, which leaves no room for the
    // terminating zero.
    const std::string longest_dir = "/" + std::string(107 - file.size() - 2, 'd');
    ASSERT_EQ((longest_dir + "/" + file).size(), 107u);
    EXPECT_TRUE(socket_path_in(longest_dir, "com.velmora.desktop"));
    EXPECT_FALSE(socket_path_in(longest_dir + "d", "com.velmora.desktop"));
    // In a C address the path would end at the zero byte and name "/run/user" instead.
    EXPECT_FALSE(socket_path_in("/run/user\0/1"s, "com.velmora.desktop"));
}
