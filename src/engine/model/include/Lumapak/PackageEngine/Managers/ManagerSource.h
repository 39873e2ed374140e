#pragma once
// One named source of one manager (a WinGet source, a Scoop bucket, a NuGet feed, a pip index).

#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::Managers {

class ManagerSource : public Interfaces::IManagerSource {
public:
    // Keeps the package count only when the manager's capabilities have KnowsSourcePackageCount;
    // computes the labels from the manager's properties as they are now.
    ManagerSource(Interfaces::IPackageManager& manager, std::string name, std::string url,
                  std::optional<std::int32_t> packageCount = 0, std::string updateDate = {}, bool isVirtual = false);

    Interfaces::IPackageManager& Manager() const override { return manager_; }
    const std::string& Name() const override { return name_; }
    std::string Url() const override;
    void SetUrl(std::string url) override;
    std::optional<std::int32_t> PackageCount() const override { return packageCount_; }
    std::string UpdateDate() const override { return updateDate_; }
    std::string Label() const override;
    std::string DisplayLabel() const override;
    bool IsVirtual() const override { return isVirtual_; }
    // Called once the manager's properties are final (they are placeholders while it is built).
    void RefreshSourceNames() override;

private:
    Interfaces::IPackageManager& manager_;
    const std::string name_;
    const std::optional<std::int32_t> packageCount_;
    const std::string updateDate_;
    const bool isVirtual_;
    // Guards the URL and the labels, which change while listings read them.
    mutable std::mutex mutex_;
    std::string url_;
    std::string label_;
    std::string displayLabel_;
};

} // namespace Lumapak::PackageEngine::Managers
