/*
 * Checks that a zoom set through one UserSettings object is read back by a new one, and that a
 * missing or unusable file gives 1.0.
 */
#include "app/user_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "framework/worker_pool.h"
#include "temp_home.h"

using namespace velmora;
using velmora::testing::TempHome;

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(UserSettings, TheFileKeepsTheZoomAndIgnoresWhatIsNotOurs) {
    TempHome home;
    const std::string path = home.root + "/data/com.velmora.desktop/.settings.json";
    EXPECT_DOUBLE_EQ(app::UserSettings(path).zoom(), 1.0);  // no file yet
    {
        framework::WorkerPool workers(1);
        auto settings = std::make_shared<app::UserSettings>(path);
        settings->set_zoom(1.2, workers);
        settings->set_zoom(1.33, workers);
        // Called before the pool shuts down; the later of the two zooms, 1.33, is the one the file
        // must hold.
        settings->flush();
        workers.shutdown();
    }
    EXPECT_EQ(read(path), "{\"zoom\":1.33}\n");
    EXPECT_DOUBLE_EQ(app::UserSettings(path).zoom(), 1.33);

    // 40 and -1 fall back to 1.0 rather than to the nearest limit, the quoted "2" has the wrong
    // type, and 0.5 is kept.
    const std::pair<const char*, double> files[] = {
        {"{\"zoom\": 40}", 1.0}, {"{\"zoom\": \"2\"}", 1.0}, {"not json", 1.0},
        {"[1.5]", 1.0},          {"{\"zoom\": 0.5}", 0.5},   {"{\"zoom\": -1}", 1.0},
    };
    for (const auto& [text, zoom] : files) {
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_DOUBLE_EQ(app::UserSettings(path).zoom(), zoom) << text;
    }
}
