// The launcher's options: which launches are answered without running, and the help and
// manual page text written from the one table.
#include "launch/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "config/app_config.h"

using namespace velmora::launch;

namespace {

// Has the shape of a catalog lookup but returns its argument, so expected text can be written just
// as it stands in the table.
const char* untranslated(const char* msgid) { return msgid; }

// A stand-in catalog that marks every message it translates.
const char* marked(const char* msgid) {
    // Each returned pointer must stay good while later messages are added. A deque's `push_back`
    // leaves its elements where they are; a vector would move them as it grew, and short strings
    // keep their characters inside the moved object.
    static std::deque<std::string> kept;
    kept.push_back("~" + std::string(msgid));
    return kept.back().c_str();
}

// Each newline ends a line, so "a\n\nb\n" gives "a", "" and "b" with no empty line after the last.
// Text after the final newline is left out of the result and fails the check below.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text does not end in a newline";
    return lines;
}

}  // namespace

TEST(CommandLine, HelpAndVersionAreAnsweredWhereverTheyStandAndNothingElseIs) {
    struct Case {
        std::vector<std::string> args;
        EarlyRequest expected;
    };
    // The string with a null byte is built with its length of 8, so the byte and the "x" after it
    // are kept; compared as a C string it would pass for `--help`. The empty list checks that
    // skipping the program's name does not assume there is one.
    const Case cases[] = {
        {{"velmora"}, EarlyRequest::run},
        {{"velmora", "--hidden"}, EarlyRequest::run},
        {{"velmora", "--help"}, EarlyRequest::help},
        {{"velmora", "--version"}, EarlyRequest::version},
        {{"velmora", "--hidden", "an arg", "--help"}, EarlyRequest::help},
        // The first of the two is answered.
        {{"velmora", "--version", "--help"}, EarlyRequest::version},
        {{"velmora", "--help", "--version"}, EarlyRequest::help},
        // Only the exact words: anything else is an argument the program ignores, as before.
        {{"velmora", "-h"}, EarlyRequest::run},
        {{"velmora", "--HELP"}, EarlyRequest::run},
        {{"velmora", "--help=all"}, EarlyRequest::run},
        {{"velmora", "-version"}, EarlyRequest::run},
        {{"velmora", " --help"}, EarlyRequest::run},
        {{"velmora", std::string("--help\0x", 8)}, EarlyRequest::run},
        // The program's own name is no option.
        {{"--help"}, EarlyRequest::run},
        {{}, EarlyRequest::run},
    };
    for (const auto& c : cases) {
        // The quotes make a leading space visible in a failure message.
        std::string shown;
        for (const auto& a : c.args) shown += "'" + a + "' ";
        EXPECT_EQ(early_request(c.args), c.expected) << shown;
    }
}

TEST(CommandLine, TheTableHasTheOptionsTheProgramActsOn) {
    std::vector<std::string> names;
    for (const auto& option : command_line_options()) {
        names.emplace_back(option.name);
        EXPECT_TRUE(option.name.starts_with("--")) << option.name;
        ASSERT_NE(option.description, nullptr);
        EXPECT_FALSE(std::string(option.description).empty()) << option.name;
    }
    // Looks only for these three, so an option added to the table needs no change here.
    for (const char* name : {"--hidden", "--help", "--version"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST(CommandLine, HelpListsEveryOptionWithItsTranslatedDescriptionInOneColumn) {
    const auto lines = lines_of(help_text(&marked));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "~Usage: velmora [OPTION]...");
    std::size_t column = 0;
    // The mark "~" shows where a description starts. The space after the name in the search keeps
    // an option from matching a longer one that begins with the same letters.
    for (const auto& option : command_line_options()) {
        auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("  " + std::string(option.name) + " ");
        });
        ASSERT_NE(line, lines.end()) << option.name;
        const std::size_t at = line->find('~');
        ASSERT_NE(at, std::string::npos) << *line;
        // Zero can mean "not set yet", because an option's line starts with two spaces and its
        // mark is never at 0.
        if (column == 0) column = at;
        EXPECT_EQ(at, column) << *line;
        // A long description goes on in lines of its own, in the same column.
        std::string description = line->substr(at);
        // The next option's line has its first character at 2, not at `column`, and so ends the
        // loop. The pieces joined by single spaces must give back the description, with one mark
        // in front: it is translated whole, then wrapped.
        for (++line;
             line != lines.end() && line->size() > column && line->find_first_not_of(' ') == column;
             ++line)
            description += " " + line->substr(column);
        EXPECT_EQ(description, "~" + std::string(option.description));
    }
    for (const auto& line : lines) {
        EXPECT_LE(line.size(), 79u) << line;
        // Every line but the blank ones and the options went through the catalog.
        if (line.empty() || line.starts_with("  ")) continue;
        EXPECT_TRUE(line.starts_with("~")) << line;
    }
}

TEST(CommandLine, LongDescriptionsWrapAtSpacesAndLongWordsStayWhole) {
    const std::string word(90, 'x');
    // The first line ends at 78 characters with "thirteen"; " fourteen" would take it to 87, past
    // the limit of 79. The 90-letter word fits on no line and runs over instead of being split.
    // The table holds only a pointer to it, so `word` has to outlive `options`.
    const CommandLineOption options[] = {
        {"--a", "",
         "one two three four five six seven eight nine ten eleven twelve thirteen "
         "fourteen fifteen"},
        {"--b", "", word.c_str()},
    };
    EXPECT_NE(help_text(&untranslated, options)
                  .find("  --a  one two three four five six seven eight nine ten eleven twelve "
                        "thirteen\n       fourteen fifteen\n  --b  " +
                        word + "\n"),
              std::string::npos)
        << help_text(&untranslated, options);
}

TEST(CommandLine, AnOptionWithAValueShowsItInHelpAndOnTheManualPage) {
    // "--profile NAME" is 14 characters wide and sets the column, so "--hidden" is followed by six
    // spaces of padding and the usual two.
    const CommandLineOption options[] = {
        {"--profile", "NAME", "run with the named profile"},
        {"--hidden", "", "start .hidden, see \\n"},
    };
    const std::string help = help_text(&untranslated, options);
    EXPECT_NE(help.find("  --profile NAME  run with the named profile\n"), std::string::npos)
        << help;
    EXPECT_NE(help.find("  --hidden        start .hidden, see \\n\n"), std::string::npos) << help;

    // On the manual page hyphens and backslashes are escaped, the first letter becomes a capital
    // and a full stop is added. An option with a value uses `.BI`, which sets the name bold and
    // the value italic.
    EXPECT_EQ(manual_options(options),
              ".TP\n.BI \"\\-\\-profile \" NAME\nRun with the named profile.\n"
              ".TP\n.B \\-\\-hidden\nStart .hidden, see \\en.\n");
}

TEST(CommandLine, ADescriptionCannotStartARoffRequest) {
    // roff takes a line that starts with a dot or an apostrophe as a request. The zero-width `\&`
    // put in front makes it plain text; in ".hidden" above the dot stands inside the line and
    // needs none.
    const CommandLineOption options[] = {{"--odd", "", ".so /etc/passwd"}, {"--odder", "", "'br"}};
    EXPECT_EQ(manual_options(options),
              ".TP\n.B \\-\\-odd\n\\&.so /etc/passwd.\n.TP\n.B \\-\\-odder\n\\&'br.\n");
}

TEST(CommandLine, VersionIsTheApplicationsVersion) {
    // The expected number is read from the default configuration, so a new version needs no edit
    // here.
    const velmora::config::AppConfig config;
    EXPECT_EQ(version_text(), "Velmora " + config.version + "\n");
}
