/*
 * Gives tests temporary folders, scoped environment variables, file access, polling and the
 * logger's entries. During static initialisation, before any test runs, it also sends the session
 * log to the scratch folder. TempDir takes its place from the sandbox and its number from the
 * system's half, and both its ends use the sandbox's tolerant removal.
 */
#include "TestSupport.h"

#include "Sandbox.h"
#include "SystemSupport.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/PathText.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace VkzTest {

namespace {

// As every program does at start-up: the log writes to the scratch folder.
[[maybe_unused]] const bool kSessionLogReady =
    (Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog(), true);

} // namespace

const fs::path& SandboxRoot() { return VkzSandbox::Root(); }

// The first folder of a process is "t0", the next "t1". Clearing the path first keeps leftovers
// under the same name out of the new folder.
TempDir::TempDir() {
    path_ = SandboxRoot() / ("t" + std::to_string(Detail::NextTempDirNumber()));
    if (!Detail::IsForkedChildStandIn()) {
        VkzSandbox::RemoveTree(path_);
    }
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    if (!Detail::IsForkedChildStandIn()) {
        VkzSandbox::RemoveTree(path_);
    }
}

// The old value is read through name_, since `name` has been moved from by then, and before the
// new value replaces it.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(Lumapak::Platform::GetEnvironmentVariable(name_)) {
    Lumapak::Platform::SetEnvironmentVariable(name_, value);
}

// A variable that was not set before is unset again. Nested objects for one name must end in
// reverse order to bring back the first value.
ScopedEnv::~ScopedEnv() { Lumapak::Platform::SetEnvironmentVariable(name_, old_); }

void WriteFile(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream ss;
    // For an empty file this sets the fail bit of `ss`, but the result is still the empty string.
    ss << in.rdbuf();
    return ss.str();
}

fs::path FixturePath(std::string_view relative) {
    const auto root = Lumapak::Platform::GetEnvironmentVariable("VKZ_TEST_FIXTURES");
    if (!root) {
        throw std::runtime_error("VKZ_TEST_FIXTURES is not set");
    }
    return Lumapak::Platform::PathFromUtf8(*root) / Lumapak::Platform::PathFromUtf8(relative);
}

// The path need not exist, and symbolic links in it are not resolved.
std::string QualifiedPath(std::string_view posixPath) {
    return Lumapak::Platform::PathToUtf8(std::filesystem::absolute(Lumapak::Platform::PathFromUtf8(posixPath)));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look after the deadline: the condition may have come true while this thread
            // was asleep or held up.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::string> LogTexts(int level) {
    std::vector<std::string> texts;
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        if (level < 0 || entry.Severity == level) {
            texts.push_back(entry.Content);
        }
    }
    return texts;
}

} // namespace VkzTest
