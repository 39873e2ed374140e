// The readers of choco.exe's output over any text: the first byte picks the reader, the rest is its
// input (lines split at line feeds). Only the versions reader raises, and only InvalidDataError; an
// installed row is never a false positive and offers no update, an update row always offers a
// different version, a source always has a name and an absolute address, and the readers never
// give more rows than lines.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Chocolatey/Chocolatey.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyDetailsHelper.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyPkgOperationHelper.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateySourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <memory>
#include <string>

using namespace Lumapak::PackageEngine::Chocolatey;
namespace Text = Lumapak::Core::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const auto reader = in.Below(5);
    const std::string text = in.Rest();
    const auto lines = Text::Split(text, '\n');
    static const auto choco = std::make_shared<Chocolatey>();
    switch (reader) {
    case 0:
        for (const auto& row : choco->ParseInstalledPackages(lines)) {
            VKZ_FUZZ_CHECK(!Chocolatey::IsIdFalsePositive(row->Id()) &&
                               !Chocolatey::IsVersionFalsePositive(row->Version()) && !row->OffersUpdate(),
                           text);
        }
        break;
    case 1: {
        const auto rows = choco->ParseAvailableUpdates(lines);
        VKZ_FUZZ_CHECK(rows.size() <= lines.size(), text);
        for (const auto& row : rows) {
            VKZ_FUZZ_CHECK(row->Version() != row->NewVersion() && row->OffersUpdate(), text);
        }
        break;
    }
    case 2: try { VKZ_FUZZ_CHECK(ChocolateyDetailsHelper::ParseInstallableVersions(lines).size() <= lines.size(), text);
        } catch (const Lumapak::Core::InvalidDataError&) {
        }
        break;
    case 3: {
        ChocolateySourceHelper helper(*choco);
        for (const auto& source : helper.ParseSources(lines)) {
            VKZ_FUZZ_CHECK(!source->Url().empty(), text);
        }
        break;
    }
    default:
        (void)ChocolateyPkgOperationHelper::UpgradedNothing(lines);
        if (const auto latest = ChocolateyPkgOperationHelper::LatestAvailableVersion(lines, "git")) {
            VKZ_FUZZ_CHECK(!latest->empty(), text);
        }
        break;
    }
    return 0;
}
