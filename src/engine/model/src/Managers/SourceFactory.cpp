#include "Lumapak/PackageEngine/Managers/SourceFactory.h"

#include "Lumapak/PackageEngine/Managers/ManagerSource.h"

#include <set>

namespace Lumapak::PackageEngine::Managers {

SourceFactory::SourceFactory(Interfaces::IPackageManager& manager) : manager_(manager) {}

const std::string& SourceFactory::PlaceholderUrl() {
    // Reserved top-level domain: never a real feed, so it cannot be mistaken for one.
    static const std::string url = "https://vkz-updatemanager.invalid/";
    return url;
}

std::shared_ptr<Interfaces::IManagerSource> SourceFactory::GetSourceOrDefault(std::string_view name) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = sources_.find(name); found != sources_.end()) {
            return found->second;
        }
    }
    // Built outside the lock: the constructor reads the manager's descriptors.
    auto created =
        std::make_shared<ManagerSource>(manager_, std::string(name), PlaceholderUrl(), 0, std::string(), false);
    std::lock_guard lock(mutex_);
    // Another thread may have added one meanwhile; its object is the one everybody gets.
    return sources_.try_emplace(std::string(name), std::move(created)).first->second;
}

void SourceFactory::ReplaceSources(const std::vector<std::shared_ptr<Interfaces::IManagerSource>>& sources) {
    std::set<std::string, std::less<>> names;
    for (const auto& source : sources) {
        if (source) {
            names.insert(source->Name());
        }
    }
    std::lock_guard lock(mutex_);
    for (auto entry = sources_.begin(); entry != sources_.end();) {
        if (!names.contains(entry->first) && entry->second->Url() != PlaceholderUrl()) {
            entry = sources_.erase(entry);
        } else {
            ++entry;
        }
    }
    for (const auto& source : sources) {
        if (!source) {
            continue;
        }
        const auto found = sources_.find(source->Name());
        if (found == sources_.end()) {
            sources_.emplace(source->Name(), source);
            continue;
        }
        const std::string newUrl = source->Url();
        if (found->second->Url() == PlaceholderUrl() && newUrl != PlaceholderUrl()) {
            found->second->SetUrl(newUrl);
            found->second = source;
        }
    }
}

} // namespace Lumapak::PackageEngine::Managers
