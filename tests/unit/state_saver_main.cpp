// Saves the window state over and over, for the test that kills it mid-save. Alternates two
// state sets (selected by the label "gen" holding width 1 or 2) through the program's own
// render and replacing write, and writes one byte to stdout after the first complete save.
//   velmora_state_saver <directory>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "services/window_state/state_file.h"

using namespace velmora::services::window_state;

StateMap states(uint32_t generation) {
    StateMap map;
    // Enough windows that one save takes long enough to be killed in the middle of it.
    for (int i = 0; i < 500; ++i) {
        WindowState s;
        s.width = 400 + generation * 100 + i;
        s.height = 300 + generation;
        s.x = -i;
        s.y = i * static_cast<int32_t>(generation);
        s.maximized = generation == 2;
        map["window-" + std::to_string(i)] = s;
    }
    map["gen"].width = generation;
    return map;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    const std::string path = dir + "/.window-state.json";
    const std::string texts[2] = {render_state_file(states(1)).value(),
                                  render_state_file(states(2)).value()};
    for (unsigned long i = 0;; ++i) {
        auto status = write_file_replacing(dir, path, texts[i % 2]);
        if (!status) {
            std::fprintf(stderr, "%s\n", status.error().c_str());
            return 1;
        }
        if (i == 0 && ::write(1, "r", 1) != 1) return 1;
    }
}
