#include "src/SettingsEngine/SettingsFiles.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/TimeZone.h"

#include <chrono>
#include <ctime>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::Core::SettingsEngine::detail {

using Logging::Logger;

namespace {

// A name that nothing holds, not even a link.
bool Taken(const fs::path& candidate) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(candidate, ec));
}

fs::path FreeCopyName(const fs::path& path) {
    fs::path candidate = Platform::PathFromUtf8(Platform::PathToUtf8(path) + ".corrupt");
    if (!Taken(candidate)) {
        return candidate;
    }
    const std::tm local = Platform::LocalCalendarTime(std::chrono::system_clock::now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0;; ++n) {
        candidate = Platform::PathFromUtf8(Platform::PathToUtf8(path) + ".corrupt-" + stamp +
                                           (n == 0 ? "" : "-" + std::to_string(n)));
        if (!Taken(candidate)) {
            return candidate;
        }
    }
}

} // namespace

std::optional<std::string> ReadTextFileIfPresent(const fs::path& path) {
    for (int attempt = 0; fs::exists(path); ++attempt) {
        std::string bytes;
        const std::error_code error = Platform::ReadWholeFile(path, bytes);
        if (!error || error == std::errc::is_a_directory) {
            return Text::DecodeText(bytes);
        }
        if (attempt >= 2) {
            throw FileError("Could not read the file (" + error.message() + ")", path);
        }
    }
    return std::nullopt;
}

void WriteFileReplacing(const fs::path& path, std::string_view text) {
    if (auto error = Platform::WriteFileAtomically(path, text)) {
        throw FileError("Could not write the file (" + error.message() + ")", path);
    }
}

bool HoldsExactly(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) {
        return false;
    }
    const auto size = fs::file_size(path, ec);
    if (ec || size != text.size()) {
        return false;
    }
    std::string bytes;
    return !Platform::ReadWholeFile(path, bytes) && bytes == text;
}

void CreateEmptyFileUnlessPresent(const fs::path& path) {
    auto error = Platform::CreateFileIfMissing(path);
    if (error == std::errc::file_exists) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || fs::exists(path, ec)) {
            return;
        }
        error = Platform::WriteFileAtomically(path, "");
    }
    if (error) {
        throw FileError("Could not create the file (" + error.message() + ")", path);
    }
}

void DeleteIfExists(const fs::path& path) { fs::remove(path); }

void UnreadableFiles::Mark(const fs::path& path) {
    std::lock_guard guard(lock_);
    paths_.insert(Platform::PathToUtf8(path));
}

void UnreadableFiles::Clear(const fs::path& path) {
    std::lock_guard guard(lock_);
    paths_.erase(Platform::PathToUtf8(path));
}

void UnreadableFiles::PreserveBeforeReplacing(const fs::path& path) {
    std::lock_guard guard(lock_);
    if (!paths_.contains(Platform::PathToUtf8(path))) {
        return;
    }
    std::error_code ec;
    if (fs::exists(path, ec)) {
        fs::path copy = FreeCopyName(path);
        // Another process may take the name between the look and the copy: then the next one.
        while (!fs::copy_file(path, copy, fs::copy_options::none, ec) && ec == std::errc::file_exists) {
            copy = FreeCopyName(path);
        }
        if (ec) {
            throw fs::filesystem_error("Could not keep a copy of the settings file", path, copy, ec);
        }
        Logger::Warn("The settings file " + Platform::PathToUtf8(path) +
                     " could not be read; a copy of it was kept as " + Platform::PathToUtf8(copy) +
                     " before it was replaced");
    }
    paths_.erase(Platform::PathToUtf8(path));
}

} // namespace Lumapak::Core::SettingsEngine::detail
