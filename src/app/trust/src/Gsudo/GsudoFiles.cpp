// Where the gsudo copies live and how their files are named and hashed: the data folder, the paths
// that must stay inside it, the version folders and the file digests both the installation and
// the receipt check compare.

#include "Lumapak/Platform/PathText.h"
#include "src/Gsudo/GsudoInternal.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Core/Text/Strings.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <fstream>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::IoError;
namespace Security = Lumapak::Core::Security;
namespace fs = std::filesystem;

// Asks about the entry itself through symlink_status, so a link is reported without being
// followed. A path that is absent or cannot be queried counts as no link.
bool GsudoDetail::IsLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// A link whose target is gone still counts as existing, so its name is never taken for a free one.
bool GsudoDetail::Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string_view GsudoDetail::FileNamePart(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// No expected hash means no match. The existence and link tests come first because HashFile
// follows links and throws for a file it cannot open.
bool GsudoDetail::SameHash(const fs::path& file, const OptionalText& expected) {
    return expected && Exists(file) && !IsLink(file) &&
           Lumapak::Core::Text::EqualsIgnoreCase(GsudoUpdates::HashFile(file), *expected);
}

fs::path GsudoUpdates::Folder() { return Lumapak::Core::Data::CoreData::LumapakDataDirectory() / FolderName; }

// Gives root/relative in normalised form, or throws unless it lies strictly below the root. With
// root "/data/gsudo", "../x" becomes "/data/x" and lacks the prefix "/data/gsudo/", while "."
// yields the bare prefix and is refused by the size test. Only the root itself is tested for being
// a link.
fs::path GsudoUpdates::OwnedPath(const fs::path& root, const fs::path& relative) {
    fs::path full = fs::absolute(root).lexically_normal();
    std::string rootText = Lumapak::Platform::PathToUtf8(full);
    while (rootText.size() > 1 && rootText.back() == '/') {
        rootText.pop_back();
    }
    const fs::path candidate = (Lumapak::Platform::PathFromUtf8(rootText) / relative).lexically_normal();
    const std::string candidateText = Lumapak::Platform::PathToUtf8(candidate);
    const std::string prefix = rootText + "/";
    if (!candidateText.starts_with(prefix) || candidateText.size() == prefix.size() || GsudoDetail::IsLink(rootText)) {
        throw IoError("Der gsudo-Pfad liegt außerhalb seines Datenordners.");
    }
    return candidate;
}

// The first 16 hash digits keep two builds of one version in separate folders; upper-casing makes
// the name independent of how the receipt writes its hash.
std::string GsudoUpdates::VersionDirectory(const GsudoReceipt& receipt) {
    return receipt.Version.value_or("") + "-" +
           Lumapak::Core::Text::ToUpperAscii(receipt.Sha256.value_or("").substr(0, 16));
}

std::string GsudoUpdates::HashFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        Lumapak::Core::ThrowFileFailure(file, std::make_error_code(std::errc::no_such_file_or_directory),
                                        "Die gsudo-Datei kann nicht gelesen werden");
    }
    const auto digest = Security::Sha256::OfStream(in, nullptr, CopyBufferBytes);
    // A read error ends the stream just as the end of the file does, so without this test the
    // digest of a truncated read would pass as the file's.
    if (in.bad()) {
        Lumapak::Core::ThrowFileFailure(file, std::make_error_code(std::errc::io_error),
                                        "Die gsudo-Datei kann nicht gelesen werden");
    }
    return Security::Sha256::HexUpper(digest);
}

} // namespace VKZ::UpdateManager::Trust
