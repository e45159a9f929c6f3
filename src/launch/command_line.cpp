#include "launch/command_line.h"

#include <algorithm>

#include "i18n/i18n.h"

namespace velmora::launch {

namespace {

// The one table of options. Descriptions are marked for the catalogs and translated when
// --help prints them; the manual page takes them as they are here.
constexpr CommandLineOption kOptions[] = {
    {"--hidden", "",
     // TRANSLATORS: description of the --hidden option in `velmora --help`.
     N_("start with the main window hidden, as a start at login does; the window shows all "
        "the same if it was open when Velmora last quit")},
    {"--profile", "NAME",
     // TRANSLATORS: description of the --profile option in `velmora --help`; NAME is the
     // option's value as `velmora --help` shows it, keep it as it is.
     N_("run the profile NAME beside the others: another account with its own sign-in, "
        "window, tray icon and start at login; NAME is 1 to 32 letters, digits, \"-\" or "
        "\"_\"; without this option, the default profile")},
    {"--help", "",
     // TRANSLATORS: description of the --help option in `velmora --help`.
     N_("print a summary of the options and exit")},
    {"--version", "",
     // TRANSLATORS: description of the --version option in `velmora --help`.
     N_("print the version and exit")},
};

constexpr std::string_view kProgram = "velmora";

// `text` broken at spaces into lines of at most kHelpWidth bytes, the first of which
// continues a line already `indent` long; a word longer than a line stands alone.
constexpr std::size_t kHelpWidth = 79;
std::string wrapped(std::string_view text, const std::string& indent) {
    std::string out;
    std::size_t used = indent.size();
    bool first = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (word.empty()) continue;
        if (!first && used + 1 + word.size() > kHelpWidth) {
            out += "\n" + indent;
            used = indent.size();
        } else if (!first) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        first = false;
    }
    return out + "\n";
}

std::string option_label(const CommandLineOption& option) {
    std::string label(option.name);
    if (!option.argument.empty()) label.append(" ").append(option.argument);
    return label;
}

// man(7) text: a backslash is written \e, a minus sign \-, and a line may not begin with a
// control character.
std::string roff(std::string_view text, bool minus_signs) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && minus_signs)
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

}  // namespace

std::span<const CommandLineOption> command_line_options() { return kOptions; }

EarlyRequest early_request(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help") return EarlyRequest::help;
        if (args[i] == "--version") return EarlyRequest::version;
    }
    return EarlyRequest::run;
}

std::string help_text(Translate translate, std::span<const CommandLineOption> options) {
    std::size_t width = 0;
    for (const auto& option : options) width = std::max(width, option_label(option).size());
    // TRANSLATORS: the first line of `velmora --help`; %s is the program's name, velmora.
    std::string text = i18n::format(translate(N_("Usage: %s [OPTION]...\n")), kProgram.data());
    // TRANSLATORS: the second line of `velmora --help`.
    text += translate(N_("Chat on Velmora from your desktop; a second launch shows its window.\n"));
    text += '\n';
    // TRANSLATORS: heading of the list of options in `velmora --help`.
    text += translate(N_("Options:\n"));
    for (const auto& option : options) {
        const std::string label = option_label(option);
        const std::string indent(2 + width + 2, ' ');
        text += "  " + label + std::string(width - label.size() + 2, ' ');
        text += wrapped(translate(option.description), indent);
    }
    text += '\n';
    // TRANSLATORS: the last line of `velmora --help`; keep "velmora(1)", the manual page's name.
    text +=
        translate(N_("See the manual page velmora(1) for the files and environment it uses.\n"));
    return text;
}

std::string version_text() { return std::string("Velmora ") + VELMORA_VERSION + "\n"; }

std::string manual_options(std::span<const CommandLineOption> options) {
    std::string text;
    for (const auto& option : options) {
        // The tag: the option in bold, the value it takes in italics.
        if (option.argument.empty())
            text += ".TP\n.B " + roff(option.name, true) + "\n";
        else
            text += ".TP\n.BI \"" + roff(option.name, true) + " \" " +
                    roff(option.argument, false) + "\n";
        std::string sentence = roff(option.description, false);
        if (!sentence.empty() && sentence.front() >= 'a' && sentence.front() <= 'z')
            sentence.front() = static_cast<char>(sentence.front() - 'a' + 'A');
        text += sentence + ".\n";
    }
    return text;
}

}  // namespace velmora::launch
