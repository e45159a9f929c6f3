#include "services/program_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "bridge_harness.h"
#include "config/app_config.h"

using namespace velmora;

namespace {

// The single-instance service holds the process's claim and has no page commands.
struct ClaimStandIn : framework::Service {
    ClaimStandIn() : Service("single-instance") {}
};

void add_the_programs_services(framework::AppBuilder& builder) {
    services::add_program_services(builder, std::make_unique<ClaimStandIn>());
}

// The commands a page can reach in the assembled program: granted to the main window, and
// answered by one of its services with anything but "not found".
std::set<std::string> commands_pages_reach() {
    std::set<std::string> reached;
    const auto permissions = config::build_permissions(config::derive_addresses("velmora.chat"));
    for (const auto& [command, grants] : permissions.grants) {
        velmora::testing::BridgeHarness h(add_the_programs_services);
        const auto reply = h.call(command);
        const std::string own_name = command.substr(command.find('|') + 1);
        if (reply.value("ok", false) ||
            reply.value("error", nlohmann::json()) != "Command " + own_name + " not found")
            reached.insert(command);
    }
    return reached;
}

// The commands the bridge fuzzer's seeds call. A seed is one byte that picks the document,
// then the message, in which "@K", "@D" and "@O" stand for the key, the document's URL and
// its origin.
std::set<std::string> commands_the_fuzzer_seeds_call() {
    std::set<std::string> called;
    for (const auto& entry : std::filesystem::directory_iterator(VELMORA_BRIDGE_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string seed{std::istreambuf_iterator<char>(in), {}};
        if (seed.empty()) continue;
        auto message = nlohmann::json::parse(seed.substr(1), nullptr, false);
        if (message.is_object() && message.contains("cmd") && message["cmd"].is_string())
            called.insert(message["cmd"].get<std::string>());
    }
    return called;
}

}  // namespace

TEST(ProgramServices, TheBridgeFuzzerHasASeedForEveryCommandAPageCanReach) {
    const auto reached = commands_pages_reach();
    // The program reaches its own services' commands at all: the notification and the badge.
    EXPECT_TRUE(reached.count("plugin:notification|notify")) << ::testing::PrintToString(reached);
    EXPECT_TRUE(reached.count("plugin:badge|set_badge")) << ::testing::PrintToString(reached);

    const auto seeded = commands_the_fuzzer_seeds_call();
    std::set<std::string> without_seed;
    for (const auto& command : reached) {
        if (!seeded.count(command)) without_seed.insert(command);
    }
    EXPECT_TRUE(without_seed.empty())
        << "add a seed under tests/fuzz/corpus for: " << ::testing::PrintToString(without_seed);
}

TEST(ProgramServices, GrantedCommandsOfNoServiceAreNotFound) {
    // A grant whose service has no such command is answered, not dropped.
    velmora::testing::BridgeHarness h(add_the_programs_services);
    EXPECT_EQ(h.call("plugin:notification|cancel"),
              (nlohmann::json{{"id", 1}, {"ok", false}, {"error", "Command cancel not found"}}));
}
