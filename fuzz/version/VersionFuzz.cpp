// Semantic versions (both flavours) and the engine's dotted versions over any text. The input is
// two texts separated by a line break. Parsing never raises, and each order is antisymmetric,
// reflexive, and hashes equal values alike.

#include "FuzzSupport.h"

#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/Core/Versions/SemanticVersion.h"

using Lumapak::Core::CoreTools::Version;
using Lumapak::Core::CoreTools::VersionStringToStruct;
using Lumapak::Core::Versions::SemanticVersion;
using Lumapak::Core::Versions::SemanticVersionFlavor;

namespace {

// Reduces a comparison result to -1, 0 or 1, so results of unequal size, such as 5 and -1, still
// count as opposite.
int Sign(int value) { return (value > 0) - (value < 0); }

template <class T> void CheckOrder(const T& a, const T& b, const std::string& detail) {
    VKZ_FUZZ_CHECK(a.CompareTo(a) == 0, detail);
    VKZ_FUZZ_CHECK(Sign(a.CompareTo(b)) == -Sign(b.CompareTo(a)), detail);
    // Unequal values may share a hash, so hashes are compared only when the order calls the two
    // equal.
    if (a.CompareTo(b) == 0) {
        VKZ_FUZZ_CHECK(std::hash<T>{}(a) == std::hash<T>{}(b), detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cut = text.find('\n');
    const std::string_view first = text.substr(0, cut);
    // Without a line break, cut is npos: the first text takes the whole input, and the second must
    // be set empty here because npos + 1 wraps to 0 and would select everything again.
    const std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    const std::string detail = std::string(first) + " | " + std::string(second);

    for (const auto flavor : {SemanticVersionFlavor::SemVer, SemanticVersionFlavor::NuGet}) {
        SemanticVersion a;
        SemanticVersion b;
        const bool valid = SemanticVersion::TryParse(first, flavor, a);
        // The result is dropped on purpose: a refused text still leaves a value in b, and the
        // order must hold for invalid versions too.
        SemanticVersion::TryParse(second, flavor, b);
        VKZ_FUZZ_CHECK(valid == a.IsValid(), detail);
        // Checked whether or not parsing succeeded, so a refused version must also keep its text.
        VKZ_FUZZ_CHECK(a.Original() == std::string(first), detail);
        CheckOrder(a, b, detail);
    }
    SemanticVersion semVer;
    SemanticVersion nuGet;
    SemanticVersion::TryParse(first, SemanticVersionFlavor::SemVer, semVer);
    SemanticVersion::TryParse(second, SemanticVersionFlavor::NuGet, nuGet);
    // Across flavours only antisymmetry is required; equal hashes are not.
    VKZ_FUZZ_CHECK(Sign(semVer.CompareTo(nuGet)) == -Sign(nuGet.CompareTo(semVer)), detail);

    const Version a = VersionStringToStruct(first);
    const Version b = VersionStringToStruct(second);
    CheckOrder(a, b, detail);
    VKZ_FUZZ_CHECK((a.FirstDifferingComponent(b) == 0) == (a == b), detail);
    return 0;
}
