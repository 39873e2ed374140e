#include "Lumapak/PackageEngine/Managers/ManagerSource.h"

#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"

#include <utility>

namespace Lumapak::PackageEngine::Managers {

namespace {
std::optional<std::int32_t> KeptCount(const Interfaces::IPackageManager& manager, std::optional<std::int32_t> count) {
    return manager.Capabilities().KnowsSourcePackageCount ? count : std::nullopt;
}
} // namespace

ManagerSource::ManagerSource(Interfaces::IPackageManager& manager, std::string name, std::string url,
                             std::optional<std::int32_t> packageCount, std::string updateDate, bool isVirtual)
    : manager_(manager), name_(std::move(name)), packageCount_(KeptCount(manager, packageCount)),
      updateDate_(std::move(updateDate)), isVirtual_(isVirtual), url_(std::move(url)) {
    RefreshSourceNames();
}

std::string ManagerSource::Url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

void ManagerSource::SetUrl(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}

std::string ManagerSource::Label() const {
    std::lock_guard lock(mutex_);
    return label_;
}

std::string ManagerSource::DisplayLabel() const {
    std::lock_guard lock(mutex_);
    return displayLabel_;
}

void ManagerSource::RefreshSourceNames() {
    const Managers::ManagerProperties properties = manager_.Properties();
    const bool withSourceName = manager_.Capabilities().SupportsCustomSources;
    std::string label = withSourceName ? properties.Name + ": " + name_ : properties.Name;
    std::string displayLabel = label;
    if (properties.DisplayName) {
        displayLabel = withSourceName ? *properties.DisplayName + ": " + name_ : *properties.DisplayName;
    }
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
    displayLabel_ = std::move(displayLabel);
}

} // namespace Lumapak::PackageEngine::Managers
