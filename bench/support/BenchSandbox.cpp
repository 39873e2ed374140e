#include "BenchSandbox.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace VkzBench {

namespace {

struct Sandbox {
    fs::path root;
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "vkz-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = pattern;
        for (const char* name : {"tmp", "data", "home", "run"}) {
            fs::create_directories(root / name);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
    }
    ~Sandbox() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

Sandbox& TheSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

// Made before main, so static initialisers of the code under test see the sandbox too.
[[maybe_unused]] const bool kSandboxReady = (TheSandbox(), true);

} // namespace

const fs::path& SandboxRoot() { return TheSandbox().root; }

} // namespace VkzBench
