#pragma once
// The buckets Scoop knows, read from the table of its bucket list command, with their addresses,
// manifest counts and update dates.

#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Scoop {

class Scoop;

class ScoopSourceHelper final : public Managers::BaseSourceHelper {
public:
    explicit ScoopSourceHelper(Scoop& manager);

    // The table's rows as sources; a row that cannot become one is skipped with a warning.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> ParseSources(std::span<const std::string> lines) const;
    // A remote source without a final ".git"; a local one ("~/" or "~\" for the profile) as a file
    // address; otherwise the file address of the profile's scoop/buckets/<name>.
    static std::string BuildSourceUrl(std::string_view name, std::string_view source);

protected:
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;

private:
    Scoop& scoop_;
};

} // namespace Lumapak::PackageEngine::Scoop
