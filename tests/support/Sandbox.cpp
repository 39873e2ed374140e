#include "Sandbox.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/PathText.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using Lumapak::Platform::PathToUtf8;

namespace VkzSandbox {

namespace {

// A test program run again as a forked child's stand-in (Windows) names its parent's sandbox:
// the child works in it and leaves it to the parent.
constexpr std::string_view kInheritedVariable = "VKZ_TEST_SANDBOX";

// A fresh folder of the given prefix in the temporary folder, made by this call.
fs::path MakeUniqueFolder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = fs::temp_directory_path() / (prefix + std::to_string(random() % 1000000000));
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            return folder;
        }
    }
    throw std::runtime_error("cannot create the sandbox");
}

void Set(std::string_view name, const fs::path& folder) {
    Lumapak::Platform::SetEnvironmentVariable(name, PathToUtf8(folder));
}

struct Sandbox {
    fs::path root;
    bool owned = true;

    Sandbox() {
        if (const auto inherited = Lumapak::Platform::AbsolutePathFromEnvironment(kInheritedVariable)) {
            root = *inherited;
            owned = false;
            return;
        }
        root = MakeUniqueFolder("vkz-sandbox-");
        fs::permissions(root, fs::perms::owner_all);
        for (const char* name : {"data", "tmp", "home", "run", "environment", "programdata"}) {
            fs::create_directories(root / name);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        Set("XDG_DATA_HOME", root / "data");
        Set("TMPDIR", root / "tmp");
        Set("HOME", root / "home");
        Set("XDG_RUNTIME_DIR", root / "run");
        Set("VKZ_ENVIRONMENT_STORE", root / "environment");
        Set("VKZ_PROGRAM_DATA", root / "programdata");
#ifdef _WIN32
        // Windows' names of the same folders, for this process and the programs it starts.
        Set("TMP", root / "tmp");
        Set("TEMP", root / "tmp");
        Set("USERPROFILE", root / "home");
        Set("LOCALAPPDATA", root / "data");
        Set("APPDATA", root / "data");
        Set(kInheritedVariable, root);
#endif
    }

    ~Sandbox() {
        if (owned && !Lumapak::Platform::GetEnvironmentVariable("VKZ_KEEP_TEST_DIRS")) {
            RemoveTree(root);
        }
    }
};

Sandbox& TheSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

// Made before main, so even static initialisers of the code under test see the sandbox.
[[maybe_unused]] const bool kSandboxReady = (TheSandbox(), true);

} // namespace

const fs::path& Root() { return TheSandbox().root; }

void RemoveTree(const fs::path& folder) {
    std::error_code walk;
    for (fs::directory_iterator entry(folder, walk), end; !walk && entry != end; entry.increment(walk)) {
        std::error_code ignored;
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            RemoveTree(entry->path());
        } else {
            fs::remove(entry->path(), ignored);
        }
    }
    std::error_code ignored;
    fs::remove(folder, ignored);
}

} // namespace VkzSandbox
