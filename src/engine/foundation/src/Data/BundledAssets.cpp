#include "Lumapak/Core/Data/AppPaths.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "src/Data/FolderHelpers.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace Lumapak::Core::Data {

fs::path BundledAssets::DiskPath(std::string_view relativePath) {
    fs::path p = AppPaths::InstallationDirectory() / "Assets";
    for (const std::string& piece : Text::Split(relativePath, '/')) {
        p /= piece;
    }
    return p;
}

bool BundledAssets::Exists(std::string_view relativePath) { return Detail::FileExists(DiskPath(relativePath)); }

std::string BundledAssets::ReadAllText(std::string_view relativePath) {
    const auto p = DiskPath(relativePath);
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        throw FileNotFoundError("Bundled asset not found", p);
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return Text::DecodeText(ss.str());
}

} // namespace Lumapak::Core::Data
