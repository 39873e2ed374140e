#pragma once
// The WinGet manager's source helper: the catalogue sources as the active back end lists them.

#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"

namespace Lumapak::PackageEngine::WinGet {

class WinGetSourceHelper final : public Managers::BaseSourceHelper {
public:
    explicit WinGetSourceHelper(Interfaces::IPackageManager& manager) : BaseSourceHelper(manager) {}

protected:
    // The active back end's source listing, uncached; raises without a back end.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;
};

} // namespace Lumapak::PackageEngine::WinGet
