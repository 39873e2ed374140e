#pragma once
// Opening a file the way the desktop shell opens it, without arguments (on Windows the shell's open
// verb, which also asks for elevation when the file's manifest wants it). Linux has no such verb:
// the file is started as a program of its own. Tests put an opener of their own in effect.

#include "Lumapak/Platform/Process.h"

#include <filesystem>
#include <memory>

namespace Lumapak::Platform {

class IShellOpener {
public:
    virtual ~IShellOpener() = default;
    // The started process; null when the shell started none. The system's refusal raises
    // std::system_error.
    virtual std::shared_ptr<Process> Open(const std::filesystem::path& file) const = 0;
};

// Opens `file` through the opener in effect.
std::shared_ptr<Process> ShellOpen(const std::filesystem::path& file);

// Makes `opener` the process's opener for the object's lifetime (tests); overrides nest, innermost
// ending first.
class ScopedShellOpenerOverride {
public:
    explicit ScopedShellOpenerOverride(std::shared_ptr<const IShellOpener> opener);
    ~ScopedShellOpenerOverride();
    ScopedShellOpenerOverride(const ScopedShellOpenerOverride&) = delete;
    ScopedShellOpenerOverride& operator=(const ScopedShellOpenerOverride&) = delete;

private:
    std::shared_ptr<const IShellOpener> previous_;
};

} // namespace Lumapak::Platform
