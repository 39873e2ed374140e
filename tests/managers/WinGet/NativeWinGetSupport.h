#pragma once
// The COM back end over the in-memory Windows Package Manager: a WinGet manager whose COM back end
// is a NativeWinGetHelper activated against a FakeDeploymentServer, and whose command-line back
// ends are reference back ends (the fallback's target).

#include "FakePackageDeployment.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/WinGet/NativePackageHandler.h"
#include "Lumapak/PackageEngine/WinGet/NativeWinGetHelper.h"
#include "Lumapak/Platform/ComActivation.h"
#include "WinGetManagerSupport.h"

#include <memory>
#include <optional>
#include <string>

namespace WinGetTest {

using Lumapak::PackageEngine::WinGet::NativePackageHandler;
using Lumapak::PackageEngine::WinGet::NativeWinGetHelper;
namespace D = Lumapak::Platform::Deployment;

class NativeFixture : public WinGetFixture {
protected:
    ~NativeFixture() override {
        WinGet::SetActiveBackEnd(nullptr);
        NativeWinGetHelper::ResetCurrentActivation();
        NativePackageHandler::Clear();
    }

    // Serves `fixture` and loads a manager whose back end is the COM one over it.
    void Start(const std::string& fixture, NativeWinGetHelper::Options helperOptions = {},
               std::function<void(ReferenceBackEnd&)> seedCli = {}) {
        server_ = VkzTest::FakeDeploymentServer::FromJson(fixture);
        factoryOverride_.emplace(server_);
        auto options = ReferenceOptions(false, std::move(seedCli));
        options.CreateNativeHelper = [helperOptions](WinGet& manager, const std::filesystem::path&) {
            return std::make_shared<NativeWinGetHelper>(manager, helperOptions);
        };
        manager_ = std::make_shared<WinGet>(options);
        manager_->Initialize();
        helper_ = std::dynamic_pointer_cast<NativeWinGetHelper>(WinGet::ActiveBackEnd());
        ASSERT_NE(helper_, nullptr) << "the COM back end was not chosen";
    }

    // The catalog package the local composite catalog of every catalog gives for `id`.
    std::shared_ptr<D::ICatalogPackage> LocalPackage(const std::string& id) const {
        const auto manager = server_->Manager();
        auto composite = manager->CreateCompositePackageCatalog(
            {manager->GetPackageCatalogs(), D::CompositeSearchBehavior::LocalCatalogs});
        const auto catalog = composite->Connect().PackageCatalog;
        const auto found =
            catalog->FindPackages({{}, {{D::PackageMatchField::Id, D::PackageFieldMatchOption::Equals, id}}, 0});
        return found.Matches.empty() ? nullptr : found.Matches.front().CatalogPackage;
    }

    // The newest COM task log of that type, or none.
    std::shared_ptr<Lumapak::PackageEngine::Logging::NativeTaskLogger> LastLog(
        Lumapak::PackageEngine::Logging::LoggableTaskType type) const {
        std::shared_ptr<Lumapak::PackageEngine::Logging::NativeTaskLogger> last;
        for (const auto& logger : manager_->TaskLogger()->Operations()) {
            if (auto native = std::dynamic_pointer_cast<Lumapak::PackageEngine::Logging::NativeTaskLogger>(logger);
                native && native->TaskType() == type) {
                last = native;
            }
        }
        return last;
    }

    std::shared_ptr<VkzTest::FakeDeploymentServer> server_;
    std::optional<Lumapak::Platform::ScopedComActivationFactoryOverride> factoryOverride_;
    std::shared_ptr<WinGet> manager_;
    std::shared_ptr<NativeWinGetHelper> helper_;
};

} // namespace WinGetTest
