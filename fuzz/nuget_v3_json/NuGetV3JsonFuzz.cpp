// The v3 record readers over any text: each record kind either reads or raises InvalidDataError,
// and the loosely typed fields of what was read turn into texts without failing.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Json.h"

using namespace Lumapak::PackageEngine::NuGet;

namespace {

// Runs `visit` only when the text gives a record; an empty result is skipped. `visit` runs inside
// the try, so an InvalidDataError it raises is swallowed as well, while an exception of another
// type escapes and ends the run.
template <class T, class Visit> void TryRead(const std::string& text, Visit visit) {
    try {
        if (const auto record = NuGetV3Json::Deserialize<T>(text)) {
            visit(*record);
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
}

// Reads one loosely typed field both ways and holds the two readings to each other: a joined text
// exists exactly when the list has at least one item, and no item is empty.
void Texts(const V3RawJson& raw) {
    const auto list = NuGetV3Json::AsStringList(raw);
    const auto joined = NuGetV3Json::AsJoinedString(raw);
    VKZ_FUZZ_CHECK(list.empty() == !joined, raw.ToJson());
    for (const auto& text : list) {
        VKZ_FUZZ_CHECK(!text.empty(), raw.ToJson());
    }
}

void Entry(const V3CatalogEntry& entry) {
    (void)entry.GetAuthors();
    (void)entry.GetTags();
    (void)entry.HasPackageType("DotnetTool");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    // Taken before Rest(), so the choice is not part of the JSON text. The values are 0 to 4, and
    // 4 lands in the default branch.
    const auto kind = in.Below(5);
    const std::string text = in.Rest();
    switch (kind) {
    case 0:
        TryRead<V3ServiceIndex>(text, [](const V3ServiceIndex& index) {
            // An absent array is walked as an empty one, and an element may be null, hence the
            // test before its fields are read.
            for (const auto& resource : index.Resources.value_or(V3List<V3Resource>::value_type{})) {
                if (resource) {
                    Texts(resource->Type);
                }
            }
        });
        break;
    case 1:
        TryRead<V3SearchResponse>(text, [](const V3SearchResponse& response) {
            for (const auto& hit : response.Data.value_or(V3List<V3SearchResult>::value_type{})) {
                if (hit) {
                    Texts(hit->Authors);
                    Texts(hit->Tags);
                }
            }
        });
        break;
    case 2:
        TryRead<V3RegistrationIndex>(text, [](const V3RegistrationIndex& index) {
            for (const auto& page : index.Items.value_or(V3List<V3RegistrationPage>::value_type{})) {
                for (const auto& leaf : page ? page->Items.value_or(V3List<V3RegistrationLeaf>::value_type{})
                                             : V3List<V3RegistrationLeaf>::value_type{}) {
                    // Caught per leaf: left to TryRead's handler, one malformed catalog entry
                    // would end the walk and leave the later leaves unread.
                    try {
                        if (const auto entry =
                                leaf ? NuGetV3Json::DeserializeCatalogEntry(leaf->CatalogEntry) : std::nullopt) {
                            Entry(*entry);
                        }
                    } catch (const Lumapak::Core::InvalidDataError&) {
                    }
                }
            }
        });
        break;
    case 3: TryRead<V3CatalogEntry>(text, Entry); break;
    default:
        // Each call catches its own InvalidDataError, so a text one kind rejects still reaches the
        // next.
        TryRead<V3FlatContainerIndex>(text, [](const V3FlatContainerIndex&) {});
        TryRead<V3RegistrationPage>(text, [](const V3RegistrationPage&) {});
        TryRead<V3RegistrationLeaf>(text, [](const V3RegistrationLeaf&) {});
        break;
    }
    return 0;
}
