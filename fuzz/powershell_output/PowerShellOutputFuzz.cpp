// The readers of PowerShell's output over any text: the first byte picks the reader, the rest is
// its input. None raises. The module and resource listings give no more rows than lines, each with
// a name and a scope of "user" or "machine" (always, for resources); the repository table gives sources with a name
// and an absolute address only.

#include "FuzzSupport.h"

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell7.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRepositoryTable.h"

#include <memory>
#include <string>

using namespace Lumapak::PackageEngine::PowerShell;
namespace Text = Lumapak::Core::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const auto reader = in.Below(3);
    const std::string text = in.Rest();
    const auto lines = Text::Split(text, '\n');
    static const auto modules = std::make_shared<PowerShell>();
    static const auto resources = std::make_shared<PowerShell7>();
    switch (reader) {
    case 0: {
        const auto rows = modules->ParseInstalledPackages(lines);
        VKZ_FUZZ_CHECK(rows.size() <= lines.size(), text);
        for (const auto& row : rows) {
            const auto& scope = row->Overrides().Scope;
            VKZ_FUZZ_CHECK(!row->Id().empty() && !row->OffersUpdate(), text);
            VKZ_FUZZ_CHECK(!scope || *scope == "user" || *scope == "machine", text);
        }
        break;
    }
    case 1: {
        // Rows that miss columns are reported to no tracker here, so the reader goes on.
        const auto rows = resources->ParseInstalledPackages(lines);
        VKZ_FUZZ_CHECK(rows.size() <= lines.size(), text);
        for (const auto& row : rows) {
            const auto& scope = row->Overrides().Scope;
            VKZ_FUZZ_CHECK(!row->Id().empty() && scope && (*scope == "user" || *scope == "machine"), text);
        }
        break;
    }
    default:
        for (const auto& source : PowerShellRepositoryTable::Read(lines, *modules)) {
            const auto address =
                Lumapak::Core::Net::Uri::TryCreate(source->Url(), Lumapak::Core::Net::UriKind::Absolute);
            VKZ_FUZZ_CHECK(!source->Name().empty() && address && address->IsAbsoluteUri(), text);
        }
        break;
    }
    return 0;
}
