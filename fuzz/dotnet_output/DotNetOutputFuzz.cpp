// The readers of dotnet's output over any text: the first byte picks the reader, the rest is its
// input. The global table and the source list never raise and never give more rows than lines; a
// tool row always has an identifier and a version, a source always a name and an address. The
// manifest listing raises only InvalidDataError.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/DotNet/DotNet.h"
#include "Lumapak/PackageEngine/DotNet/DotNetSourceHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <memory>
#include <string>

using namespace Lumapak::PackageEngine::DotNet;
namespace Text = Lumapak::Core::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const auto reader = in.Below(3);
    const std::string text = in.Rest();
    const auto lines = Text::Split(text, '\n');
    static const auto global = std::make_shared<DotNet>();
    static const auto local = std::make_shared<DotNet>(std::filesystem::path("/work/project"));
    const auto source = global->Properties().DefaultSource;
    switch (reader) {
    case 0: {
        const auto rows = global->ParseInstalledPackages(lines, source);
        VKZ_FUZZ_CHECK(rows.size() <= lines.size(), text);
        for (const auto& row : rows) {
            VKZ_FUZZ_CHECK(!row->Id().empty() && !row->Version().empty() && !row->OffersUpdate(), text);
        }
        break;
    }
    case 1:
        if (const auto sources = DotNetSourceHelper::ParseSources(lines)) {
            VKZ_FUZZ_CHECK(sources->size() <= lines.size(), text);
            for (const auto& configured : *sources) {
                VKZ_FUZZ_CHECK(!configured.Key.empty() && !configured.Url.empty(), text);
            }
        }
        break;
    default:
        try {
            for (const auto& row : local->ParseManifestListing(text, source)) {
                VKZ_FUZZ_CHECK(row->Overrides().Scope == std::optional<std::string>("user"), text);
            }
        } catch (const Lumapak::Core::InvalidDataError&) {
        }
        break;
    }
    return 0;
}
