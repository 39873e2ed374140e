// The v2 feed reader over any text: it gives a page or raises InvalidDataError, and what it gives keeps its
// promises (ids and versions never blank, a next page only as an absolute http or https address, the offer rule
// never taking an unlisted entry, dependency ranges never longer than their text, the lean reading the same
// entries less their elements and content address).

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV2Feed.h"

using namespace Lumapak::PackageEngine::NuGet;
namespace Text = Lumapak::Core::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const std::string text = in.Rest();
    try {
        const auto page = NuGetV2Feed::ReadPage(text);
        for (const auto& entry : page.Entries) {
            for (const auto& value : {entry.AddressId, entry.AddressVersion, entry.ElementId, entry.ElementVersion}) {
                VKZ_FUZZ_CHECK(!value || !Text::Trim(*value).empty(), text);
            }
            if (const auto version = entry.UpdateVersion()) {
                VKZ_FUZZ_CHECK(!(entry.Unlisted && NuGetV2Feed::IsUpdateCandidate(entry, *version, true)), text);
            }
            for (const auto& [name, value] : entry.Elements) {
                VKZ_FUZZ_CHECK(BaseNuGetDetailsHelper::FormatDependencyRange(value).size() <= value.size(), text);
            }
            if (const auto address = BaseNuGetDetailsHelper::WebAddressOrNone(entry.ContentSource)) {
                // A scheme is read in any letter case ("httPs" is https).
                VKZ_FUZZ_CHECK(Text::StartsWithIgnoreCase(*address, "http"), text);
            }
        }
        // The update listing's lean reading gives the same entries, less what it does not keep.
        auto whole = page;
        for (auto& entry : whole.Entries) {
            entry.Elements.clear();
            entry.ContentSource.reset();
        }
        VKZ_FUZZ_CHECK(NuGetV2Feed::ReadPage(text, V2Reading::IdentityOnly) == whole, text);
        if (const auto next = NuGetV2Feed::NextPageUrl(page, "https://feed.invalid/api/v2/Search()")) {
            VKZ_FUZZ_CHECK(next->starts_with("http://") || next->starts_with("https://"), text);
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    return 0;
}
