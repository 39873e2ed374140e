#pragma once
// Shared helpers of the test programs. Every test process runs in its own sandbox: before main,
// XDG_DATA_HOME, TMPDIR and HOME point into a fresh temporary folder, so no test touches the
// real user's data, and ctest runs each test case in a process of its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace VkzTest {

// The sandbox folder of this test process.
const std::filesystem::path& SandboxRoot();

// A fresh, empty folder inside the sandbox, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

void WriteFile(const std::filesystem::path& path, std::string_view content);
std::string ReadFile(const std::filesystem::path& path);

// A file of the test folder's fixtures/ directory (VKZ_TEST_FIXTURES, set by CTest).
std::filesystem::path FixturePath(std::string_view relative);

} // namespace VkzTest
