#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"
#include "src/Data/FolderHelpers.h"

namespace fs = std::filesystem;

namespace Lumapak::Core::Data {

fs::path BundledAssets::DiskPath(std::string_view relativePath) {
    fs::path p = AppPaths::InstallationDirectory() / "Assets";
    for (const std::string& piece : Text::Split(relativePath, '/')) {
        p /= Platform::PathFromUtf8(piece);
    }
    return p;
}

bool BundledAssets::Exists(std::string_view relativePath) { return Detail::FileExists(DiskPath(relativePath)); }

std::string BundledAssets::ReadAllText(std::string_view relativePath) {
    const auto p = DiskPath(relativePath);
    std::string bytes;
    // A folder or an unreadable file at the name is no asset either.
    if (Platform::ReadWholeFile(p, bytes)) {
        throw FileNotFoundError("Bundled asset not found", p);
    }
    return Text::DecodeText(bytes);
}

} // namespace Lumapak::Core::Data
