/*
 * Resolves an indirect string through a replaceable loader, and yields nothing while no loader is
 * set.
 */
#include "Lumapak/Platform/IndirectString.h"

#include <memory>
#include <mutex>
#include <utility>

namespace Lumapak::Platform {

namespace {

std::mutex gLoaderMutex;
std::shared_ptr<const IndirectStringLoader> gFakeLoader;

} // namespace

std::optional<std::string> LoadIndirectString(std::string_view reference) {
    std::shared_ptr<const IndirectStringLoader> fake;
    {
        // The copy keeps the loader alive once the lock is gone, so it can run while another
        // thread replaces it.
        std::lock_guard lock(gLoaderMutex);
        fake = gFakeLoader;
    }
    if (fake) {
        return (*fake)(reference);
    }
    return std::nullopt;
}

void SetFakeIndirectStringLoader(IndirectStringLoader loader) {
    std::lock_guard lock(gLoaderMutex);
    gFakeLoader = loader ? std::make_shared<const IndirectStringLoader>(std::move(loader)) : nullptr;
}

} // namespace Lumapak::Platform
