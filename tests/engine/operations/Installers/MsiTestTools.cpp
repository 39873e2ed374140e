#include "Installers/MsiTestTools.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace VkzTest {

std::optional<fs::path> FindProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

int RunProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

fs::path BuildMsi(const fs::path& folder, std::string_view fixture) {
    const auto wixl = FindProgram("wixl");
    if (!wixl) {
        ADD_FAILURE() << "wixl is not installed";
        return {};
    }
    const fs::path source = FixturePath("msi/" + std::string(fixture) + ".wxs");
    const fs::path output = folder / (std::string(fixture) + ".msi");
    EXPECT_EQ(RunProgram(*wixl, {"-o", output.string(), source.string()}), 0) << source;
    EXPECT_TRUE(fs::exists(output)) << output;
    return output;
}

namespace {

void RunMsibuild(const std::vector<std::string>& arguments) {
    const auto msibuild = FindProgram("msibuild");
    if (!msibuild) {
        ADD_FAILURE() << "msibuild is not installed";
        return;
    }
    EXPECT_EQ(RunProgram(*msibuild, arguments), 0) << arguments.front();
}

} // namespace

void ChangeMsi(const fs::path& msi, const std::vector<std::string>& statements) {
    std::vector<std::string> arguments{msi.string()};
    for (const auto& statement : statements) {
        arguments.push_back("-q");
        arguments.push_back(statement);
    }
    RunMsibuild(arguments);
}

void CreateEmptyMsi(const fs::path& msi) { RunMsibuild({msi.string(), "-s", "Empty"}); }

} // namespace VkzTest
