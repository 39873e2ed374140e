#include "Lumapak/Core/Data/AppPaths.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace Lumapak::Core::Data {

namespace {

std::string FromUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return Text::ToUtf8(units);
}

} // namespace

fs::path BundledAssets::DiskPath(std::string_view relativePath) {
    fs::path p = AppPaths::InstallationDirectory() / "Assets";
    for (const std::string& piece : Text::Split(relativePath, '/')) {
        p /= piece;
    }
    return p;
}

bool BundledAssets::Exists(std::string_view relativePath) {
    std::error_code error;
    return fs::is_regular_file(DiskPath(relativePath), error);
}

std::string BundledAssets::ReadAllText(std::string_view relativePath) {
    const auto p = DiskPath(relativePath);
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        throw FileNotFoundError("Bundled asset not found", p);
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    if (bytes.starts_with("\xFF\xFE")) {
        return FromUtf16(std::string_view(bytes).substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return FromUtf16(std::string_view(bytes).substr(2), true);
    }
    return std::string(Text::StripBom(bytes));
}

} // namespace Lumapak::Core::Data
