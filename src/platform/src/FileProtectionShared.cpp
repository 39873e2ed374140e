#include "Lumapak/Platform/FileProtection.h"

#include "SystemFileProtection.h"

#include <mutex>
#include <utility>

namespace Lumapak::Platform {

namespace {
std::mutex& FakeLock() {
    static std::mutex lock;
    return lock;
}
FileProtectionQuery& Fake() {
    static FileProtectionQuery query;
    return query;
}
} // namespace

std::optional<FileProtection> QueryFileProtection(const std::filesystem::path& path, std::error_code& error) {
    FileProtectionQuery fake;
    {
        std::lock_guard lock(FakeLock());
        fake = Fake();
    }
    if (fake) {
        return fake(path, error);
    }
    return Detail::SystemFileProtection(path, error);
}

bool IsAdministratorOnly(const FileProtection& protection) {
    return !protection.IsLink && protection.OwnerId == 0 && !protection.WritableByOthers;
}

bool IsAdministratorOnly(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path entry = std::filesystem::canonical(path, error);
    if (error) {
        return false;
    }
    // The resolved path holds no links, so each part is judged by its own facts.
    for (;;) {
        const auto protection = QueryFileProtection(entry, error);
        if (!protection || error || !IsAdministratorOnly(*protection)) {
            return false;
        }
        if (entry.parent_path() == entry) {
            return true;
        }
        entry = entry.parent_path();
    }
}

void SetFakeFileProtectionQuery(FileProtectionQuery query) {
    std::lock_guard lock(FakeLock());
    Fake() = std::move(query);
}

} // namespace Lumapak::Platform
