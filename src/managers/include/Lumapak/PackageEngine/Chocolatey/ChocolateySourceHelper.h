#pragma once
// The sources configured in Chocolatey, from choco.exe's source list; the community feed (under
// either of its hosts) is always the source "community".

#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Chocolatey {

class Chocolatey;

class ChocolateySourceHelper final : public Managers::BaseSourceHelper {
public:
    explicit ChocolateySourceHelper(Chocolatey& manager);

    // Lines of the form "name - address | ..." in output order; lines that do not parse are skipped.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> ParseSources(const std::vector<std::string>& lines);
    // The address without a trailing "(Authenticated)" mark.
    static std::string ExtractSourceUrl(std::string_view rest);

protected:
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;

private:
    Chocolatey& choco_;
};

} // namespace Lumapak::PackageEngine::Chocolatey
