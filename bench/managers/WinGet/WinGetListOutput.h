#pragma once
// The "winget list" output of 3,000 installed packages the WinGet benchmarks read, once with
// ASCII names and once with double-width (CJK) ones: progress lines, a header, the separator,
// the rows and the count line.

#include "Lumapak/Core/Text/DisplayWidth.h"

#include <string>

namespace VkzBench::WinGetListing {

inline constexpr int kRows = 3000;

// Pads to a display width, counting the wide names as two columns a character.
inline std::string Pad(std::string text, std::size_t width) {
    const auto shown = Lumapak::Core::Text::DisplayWidth(text);
    return text + std::string(width > shown ? width - shown : 1, ' ');
}

// A "winget list" output: progress lines, a header, the separator, the rows and the count line.
inline std::string ListOutput(bool cjk) {
    const std::string header =
        cjk ? Pad("名称", 42) + Pad("ID", 42) + Pad("版本", 18) + Pad("可用", 14) + "源"
            : Pad("Name", 42) + Pad("Id", 42) + Pad("Version", 18) + Pad("Available", 14) + "Source";
    std::string out = "   - \n   \\ \n" + header + "\n" + std::string(122, '-') + "\n";
    for (int i = 0; i < kRows; ++i) {
        const auto n = std::to_string(i);
        const std::string name = cjk ? "网易云音乐 测试版 " + n : "Bench Package Number " + n;
        const std::string id = "Vendor" + n + ".Product.With.A.Long.Identifier";
        const std::string version = "1." + n + ".0";
        const std::string available = i % 3 == 0 ? "2." + n + ".0" : "";
        out += Pad(name, 42) + Pad(id.size() > 40 ? id.substr(0, 40) + "\xE2\x80\xA6" : id, 42) + Pad(version, 18) +
               (available.empty() ? std::string(14, ' ') : Pad(available, 14)) + "winget\n";
    }
    out += std::to_string(kRows) + " packages.\n";
    return out;
}

inline const std::string& Output(bool cjk) {
    static const std::string ascii = ListOutput(false);
    static const std::string wide = ListOutput(true);
    return cjk ? wide : ascii;
}

} // namespace VkzBench::WinGetListing
