// How a refusal's advice starts the command it names: as the refused command was started, its
// project folder one shell word that works when pasted.
#include "commands/git_refusal.h"

#include <gtest/gtest.h>

#include <utility>

namespace tarvic::commands::git {
namespace {

TEST(AdvisedProgram, TheProjectFolderIsOneAbsoluteShellWord) {
    EXPECT_EQ(advised_program(std::nullopt), "tarvic");
    const std::pair<std::string, std::string> cases[] = {
        {"/home/me/proj", "/home/me/proj"},
        {"/home/me/proj/", "/home/me/proj"},
        {"/srv/\u00fcber/p-1_2.x+y@z,w=v:%", "/srv/\u00fcber/p-1_2.x+y@z,w=v:%"},
        {"/home/me/my proj", "'/home/me/my proj'"},
        {"/home/me/it's", "'/home/me/it'\\''s'"},
        {"/home/$USER/*", "'/home/$USER/*'"},
        {"/tmp/~a", "'/tmp/~a'"},
        {"proj", (std::filesystem::current_path() / "proj").string()},
    };
    for (const auto& [folder, shown] : cases) {
        EXPECT_EQ(advised_program(std::filesystem::path(folder)), "tarvic --project " + shown)
            << folder;
    }
}

}  // namespace
}  // namespace tarvic::commands::git
