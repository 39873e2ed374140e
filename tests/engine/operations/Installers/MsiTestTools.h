#pragma once
// Test packages built at test time: the .wxs sources under fixtures/msi/ go through wixl, and a
// few tests then change tables with msibuild. Both come with msitools; tests skip without them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VkzTest {

// The program's path on the search path, or nothing.
std::optional<std::filesystem::path> FindProgram(std::string_view name);

// Runs a program with the given arguments (no shell) and its output discarded; its exit code,
// or -1 when it could not be started.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Builds fixtures/msi/<fixture>.wxs into <folder>/<fixture>.msi and returns that path.
std::filesystem::path BuildMsi(const std::filesystem::path& folder, std::string_view fixture);

// Runs SQL statements on a package (msibuild -q), in order.
void ChangeMsi(const std::filesystem::path& msi, const std::vector<std::string>& statements);

// Creates a package with summary information and no tables (msibuild).
void CreateEmptyMsi(const std::filesystem::path& msi);

} // namespace VkzTest

// Skips the test when the program is not installed.
#define VKZ_REQUIRE_PROGRAM(name)                                                                                      \
    do {                                                                                                               \
        if (!::VkzTest::FindProgram(name)) {                                                                           \
            GTEST_SKIP() << name << " is not installed";                                                               \
        }                                                                                                              \
    } while (false)
