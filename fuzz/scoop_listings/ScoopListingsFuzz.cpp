// The Scoop manager's readers of what Scoop and scoop-search print, over any text: the installed
// and updates tables, the search output, the bucket table and a `scoop cat` manifest. The first
// byte picks the reader; the rest is the output. None raises but the manifest reader, which
// refuses a text that is no JSON object with InvalidOperationError alone; rows have an id and a
// version, installed rows a scope, search rows offer no update, and a homepage kept is a web
// address.

#include "FuzzSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "Lumapak/PackageEngine/Scoop/Scoop.h"
#include "Lumapak/PackageEngine/Scoop/ScoopPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Scoop/ScoopSourceHelper.h"
#include "Lumapak/PackageEngine/Scoop/ScoopTable.h"

#include <memory>
#include <string>

using Lumapak::Core::Data::CoreData;
using namespace Lumapak::PackageEngine::Scoop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    const auto choice = reader.Below(5);
    const std::string output = reader.Rest();
    CoreData::SetDataDirectoryOverride(VkzFuzz::FreshFolder());
    const auto scoop = std::make_shared<Scoop>();
    const auto lines = ScoopTable::SplitLines(output);
    switch (choice) {
    case 0:
    case 1: {
        const auto installed = scoop->ParseInstalledPackages(lines);
        for (const auto& row : installed) {
            VKZ_FUZZ_CHECK(!row->Id().empty() && !row->Version().empty() && !row->OffersUpdate(), output);
            VKZ_FUZZ_CHECK(row->Overrides().Scope == "user" || row->Overrides().Scope == "machine", output);
        }
        if (choice == 1) {
            for (const auto& row : scoop->ParseAvailableUpdates(lines, installed, true)) {
                VKZ_FUZZ_CHECK(!row->Id().empty() && !row->NewVersion().empty(), output);
            }
        }
        break;
    }
    case 2:
        for (const auto& row : scoop->ParseSearchOutput(lines)) {
            VKZ_FUZZ_CHECK(!row->Id().empty() && !row->OffersUpdate() && row->Source() != nullptr, output);
        }
        break;
    case 3:
        for (const auto& source : static_cast<ScoopSourceHelper&>(*scoop->SourcesHelper()).ParseSources(lines)) {
            VKZ_FUZZ_CHECK(!source->Name().empty() && !source->Url().empty(), output);
        }
        break;
    default: {
        const auto package = std::make_shared<Lumapak::PackageEngine::Packages::Package>(
            "app", "app", "1.0", "1.0", scoop->Properties().DefaultSource, scoop);
        Lumapak::PackageEngine::Packages::PackageDetails details(*package);
        try {
            ScoopPkgDetailsHelper::FillFromManifest(details, output);
        } catch (const Lumapak::Core::InvalidOperationError&) {
            break;
        }
        VKZ_FUZZ_CHECK(!details.HomepageUrl || Lumapak::Core::Net::Uri::TryCreateWebAddress(*details.HomepageUrl),
                       output);
        break;
    }
    }
    return 0;
}
