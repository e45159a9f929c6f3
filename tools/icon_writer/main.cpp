// velmora-icon-writer: draws the application icon and writes it out as files.
//
//   velmora-icon-writer bundle <source-dir>            the committed icons/ files
//   velmora-icon-writer theme <dir> <icon-name>       <dir>/<N>x<N>/apps/<icon-name>.png
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "icon_files.h"

namespace fs = std::filesystem;
using velmora::icons::Bytes;

namespace {

// Written beside the target and renamed, so a failed run never leaves half a file.
void write_file(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    fs::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, path);
}

int usage() {
    std::cerr << "usage: velmora-icon-writer bundle <source-dir>\n"
                 "       velmora-icon-writer theme <dir> <icon-name>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    try {
        if (mode == "bundle" && argc == 3) {
            for (const auto& file : velmora::icons::bundle_icon_files())
                write_file(fs::path(argv[2]) / file.path, file.bytes);
            return 0;
        }
        if (mode == "theme" && argc == 4) {
            const std::string name = argv[3];
            if (name.empty() || name.find('/') != std::string::npos) return usage();
            for (unsigned s : velmora::icons::kThemeSizes) {
                const std::string dim = std::to_string(s) + "x" + std::to_string(s);
                write_file(fs::path(argv[2]) / dim / "apps" / (name + ".png"),
                           velmora::icons::icon_png(s));
            }
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "velmora-icon-writer: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
