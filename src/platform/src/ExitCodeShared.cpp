// The side-file seam of the stand-ins, the same on every system; ReportedExitCode is in each
// system's ExitCode.cpp.
#include "Lumapak/Platform/ExitCode.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

namespace Lumapak::Platform {

namespace {

std::mutex gFolderLock;

std::optional<std::filesystem::path>& FolderSlot() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

std::optional<int> ParseWideCode(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < INT32_MIN ||
        value > static_cast<std::int64_t>(UINT32_MAX)) {
        return std::nullopt;
    }
    // An unsigned HRESULT such as 2316632079 is the same 32 bits as its negative reading.
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

} // namespace

void SetWideExitCodeFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(gFolderLock);
    FolderSlot() = std::move(folder);
}

std::optional<int> TakeWideExitCode(int pid) {
    std::optional<std::filesystem::path> folder;
    {
        std::lock_guard lock(gFolderLock);
        folder = FolderSlot();
    }
    if (!folder) {
        return std::nullopt;
    }
    const auto file = *folder / std::to_string(pid);
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        std::ostringstream read;
        read << in.rdbuf();
        text = read.str();
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return ParseWideCode(std::move(text));
}

} // namespace Lumapak::Platform
