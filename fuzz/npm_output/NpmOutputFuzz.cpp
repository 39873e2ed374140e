// The npm manager's readers of npm's output over any text: the search (and its failure rule), the outdated and list
// listings, the listing-failure rule, and show's details and versions. The first byte picks the
// reader; the rest is what npm printed. Nothing raises outside a listing-only flow, listed rows
// carry the machine scope, and a listing whose exit code is 0 never counts as failed.

#include "FuzzSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Npm/Npm.h"
#include "Lumapak/PackageEngine/Npm/NpmPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <exception>
#include <memory>
#include <string>

using Lumapak::Core::Data::CoreData;
using Lumapak::PackageEngine::Listing::PackageListingScope;
using Lumapak::PackageEngine::Npm::Npm;
using Lumapak::PackageEngine::Npm::NpmPkgDetailsHelper;
using Lumapak::PackageEngine::Packages::Package;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    const auto choice = reader.Below(5);
    const std::string output = reader.Rest();
    CoreData::SetDataDirectoryOverride(VkzFuzz::FreshFolder());
    int reports = 0;
    {
        const auto tracking = PackageListingScope::TrackFailures([&](const std::exception_ptr&) { ++reports; });
        const auto npm = std::make_shared<Npm>();
        switch (choice) {
        case 0: {
            const auto rows = npm->ParseSearchOutput(output);
            for (const auto& row : rows) {
                VKZ_FUZZ_CHECK(!row->OffersUpdate() && row->Version() == row->NewVersion(), row->Id());
            }
            VKZ_FUZZ_CHECK(reports == 0, output);
            // A search run either gives rows or is reported failed once, never both.
            const auto exitCode = static_cast<std::int32_t>(output.size() % 2);
            const auto run = npm->ReadSearchRun(exitCode, output, output);
            VKZ_FUZZ_CHECK(reports == (run.empty() ? reports : 0) && reports <= 1, output);
            VKZ_FUZZ_CHECK(exitCode == 0 || reports == 1, output);
            break;
        }
        case 1:
        case 2: {
            const auto rows =
                choice == 1 ? npm->ParseAvailableUpdatesOutput(output) : npm->ParseInstalledPackagesOutput(output);
            for (const auto& row : rows) {
                VKZ_FUZZ_CHECK(row->Overrides().Scope == "machine", row->Id());
                VKZ_FUZZ_CHECK(row->OffersUpdate() == (choice == 1), row->Id());
            }
            break;
        }
        case 3: {
            VKZ_FUZZ_CHECK(!Npm::IsListingFailure(0, output), output);
            const bool failed = Npm::IsListingFailure(1, output);
            npm->ThrowIfListingFailed(1, output, output);
            VKZ_FUZZ_CHECK(reports == (failed ? 1 : 0), output);
            break;
        }
        default: {
            const auto row =
                std::make_shared<Package>("Row", "row", "1.0.0", "1.0.0", npm->Properties().DefaultSource, npm);
            NpmPkgDetailsHelper::ApplyShowOutput(row->Details(), output);
            // Links stay only as absolute http or https addresses.
            for (const auto* link : {&row->Details().HomepageUrl, &row->Details().InstallerUrl}) {
                if (link->has_value()) {
                    const auto scheme = Lumapak::Core::Text::ToLowerInvariant(link->value().substr(0, 8));
                    VKZ_FUZZ_CHECK(scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0, output);
                }
            }
            (void)NpmPkgDetailsHelper::ParseVersionsOutput(output);
            break;
        }
        }
    }
    CoreData::SetDataDirectoryOverride(std::nullopt);
    return 0;
}
