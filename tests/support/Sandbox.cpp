#include "Sandbox.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace VkzSandbox {

namespace {

fs::path MakeSandbox() {
    std::string pattern = (fs::temp_directory_path() / "vkz-sandbox-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create the sandbox");
    }
    fs::path root(pattern);
    for (const char* name : {"data", "tmp", "home", "run", "environment", "programdata"}) {
        fs::create_directories(root / name);
    }
    ::chmod((root / "run").c_str(), 0700);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("VKZ_ENVIRONMENT_STORE", (root / "environment").c_str(), 1);
    ::setenv("VKZ_PROGRAM_DATA", (root / "programdata").c_str(), 1);
    return root;
}

struct Sandbox {
    fs::path root = MakeSandbox();
    ~Sandbox() {
        if (std::getenv("VKZ_KEEP_TEST_DIRS") == nullptr) {
            std::error_code ec;
            fs::remove_all(root, ec);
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

} // namespace VkzSandbox
