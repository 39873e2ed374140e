/*
 * Opens files through a process-wide opener that an override can replace for a time. ShellOpen
 * takes the current opener from the locked slot and calls it; by default that leads to
 * SystemShellOpen.
 */
#include "Lumapak/Platform/ShellOpen.h"

#include "src/SystemShellOpen.h"

#include <mutex>
#include <utility>

namespace Lumapak::Platform {

namespace {

class SystemShellOpener final : public IShellOpener {
public:
    std::shared_ptr<Process> Open(const std::filesystem::path& file) const override {
        return Detail::SystemShellOpen(file);
    }
};

std::mutex gOpenerLock;

std::shared_ptr<const IShellOpener>& OpenerSlot() {
    static std::shared_ptr<const IShellOpener> opener = std::make_shared<SystemShellOpener>();
    return opener;
}

} // namespace

std::shared_ptr<Process> ShellOpen(const std::filesystem::path& file) {
    // This copy keeps the opener alive while it runs outside the lock, so a slow start does not
    // block other callers.
    std::shared_ptr<const IShellOpener> opener;
    {
        std::lock_guard lock(gOpenerLock);
        opener = OpenerSlot();
    }
    return opener->Open(file);
}

ScopedShellOpenerOverride::ScopedShellOpenerOverride(std::shared_ptr<const IShellOpener> opener) {
    std::lock_guard lock(gOpenerLock);
    // Null installs the system opener, so ShellOpen can call the slot's opener unchecked.
    previous_ = std::exchange(OpenerSlot(), opener ? std::move(opener) : std::make_shared<SystemShellOpener>());
}

ScopedShellOpenerOverride::~ScopedShellOpenerOverride() {
    std::lock_guard lock(gOpenerLock);
    OpenerSlot() = std::move(previous_);
}

} // namespace Lumapak::Platform
