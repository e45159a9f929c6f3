// Writes the manual page velmora(1): the page's template with its OPTIONS section filled in
// from the program's own table of options, the one `velmora --help` prints.
//
//   velmora-manual-page <template> <output>
//
// The template holds the line `.\" OPTIONS TABLE` once, where the options go.
#include <cstdio>
#include <fstream>
#include <string>

#include "launch/command_line.h"

namespace {

constexpr std::string_view kMarker = ".\\\" OPTIONS TABLE";

int fail(const std::string& why) {
    std::fprintf(stderr, "velmora-manual-page: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: velmora-manual-page <template> <output>");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    std::string page;
    int markers = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == kMarker) {
            page += velmora::launch::manual_options();
            ++markers;
        } else {
            page += line + "\n";
        }
    }
    if (markers != 1)
        return fail(std::string(argv[1]) + " must hold the line " + std::string(kMarker) +
                    " exactly once");
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
