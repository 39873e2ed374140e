// The source package's readers over any bytes: the ZIP layout reader over the bytes in memory, the
// package archive and its signature check over them as a downloaded package file, and the manifest
// and publisher-name readers over them as text. Malformed input may only fail as InvalidDataError
// (the check answers with a refusal); a layout that reads is consistent, and the publisher
// comparison is symmetric.

#include "FuzzSupport.h"

#include "src/PreIndexed/PackageArchive.h"
#include "src/PreIndexed/PackagePublisher.h"
#include "src/PreIndexed/ZipLayout.h"

#include "Lumapak/Core/Errors.h"

#include <string>

namespace Detail = Vestrel::Tamsel::Core::Detail;
using Lumapak::Core::InvalidDataError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const Detail::ZipLayout layout = Detail::ReadZipLayout(Detail::ZipBytesInMemory(bytes));
        for (const auto& entry : layout.Entries) {
            VKZ_FUZZ_CHECK(entry.LocalHeaderOffset < layout.CentralDirectoryOffset,
                           "a local header past the directory");
        }
        if (!layout.Entries.empty()) {
            const std::string without = Detail::CentralDirectoryWithout(layout, layout.Entries.size() - 1);
            VKZ_FUZZ_CHECK(without.size() == layout.CentralDirectorySize - layout.Entries.back().CentralRecord.size() +
                                                 layout.Zip64EndRecord.size() + layout.Zip64Locator.size() +
                                                 layout.EndRecord.size(),
                           "the directory without an entry has another size");
        }
    } catch (const InvalidDataError&) {
    }

    const auto file = VkzFuzz::FreshFolder() / "source2.msix";
    VkzFuzz::WriteBytes(file, bytes);
    try {
        const Detail::PackageArchive archive(file);
        const Detail::PackageSignatureCheck check = Detail::CheckPackageSignature(archive, "CN=Fuzz", std::nullopt);
        VKZ_FUZZ_CHECK(check.Refusal.has_value() || !check.Signer.empty(), "accepted without a signer");
        try {
            (void)archive.PackageDigest("SHA256");
        } catch (const InvalidDataError&) {
        }
    } catch (const InvalidDataError&) {
    }

    (void)Detail::ManifestPublisher(bytes);
    const std::string first = bytes.substr(0, size / 2);
    const std::string second = bytes.substr(size / 2);
    VKZ_FUZZ_CHECK(Detail::SamePublisher(first, second) == Detail::SamePublisher(second, first),
                   "the publisher comparison is not symmetric");
    return 0;
}
