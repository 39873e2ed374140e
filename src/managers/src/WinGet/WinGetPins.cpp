/*
 * Finds out which packages winget has pinned, reading the list through the command line only when
 * the pin database may have changed. The cache compares the file's write time and length with
 * those of the last good read and calls the given reader on a difference. Parse turns the printed
 * tables into identifiers, and IsPinned compares them with a package's possible identifiers,
 * allowing for ones cut short in the table.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetPins.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliOutput.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCutMark.h"
#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"
#include "Lumapak/Platform/KnownFolders.h"

#include <string_view>
#include <system_error>

namespace Lumapak::PackageEngine::WinGet {

namespace Text = Core::Text;

// No value when the path is not a regular file or one of its properties cannot be read. The
// error_code overloads turn such failures into that answer instead of an exception.
std::optional<WinGetPinCache::Stamp> WinGetPinCache::StampOf(const std::filesystem::path& database) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(database, error)) {
        return std::nullopt;
    }
    Stamp stamp;
    stamp.LastWrite = std::filesystem::last_write_time(database, error);
    if (error) {
        return std::nullopt;
    }
    stamp.Length = std::filesystem::file_size(database, error);
    if (error) {
        return std::nullopt;
    }
    return stamp;
}

// The stamp is taken before the reader runs. If the database changes during the read, the stored
// stamp is the older one, and the next call reads again instead of keeping an outdated list. The
// reader runs outside the lock, so two callers may both run it.
std::optional<PinList> WinGetPinCache::Read(const std::filesystem::path& database, const PinListReader& reader) {
    const auto stamp = StampOf(database);
    if (stamp) {
        std::lock_guard lock(mutex_);
        if (stamp_ == stamp) {
            return pins_;
        }
    }
    auto pins = reader();
    // A failed read leaves the earlier cache as it was. Without a stamp nothing is stored, so each
    // call runs the reader.
    if (pins && stamp) {
        std::lock_guard lock(mutex_);
        stamp_ = stamp;
        pins_ = *pins;
    }
    return pins;
}

std::filesystem::path WinGetPins::PinDatabasePath() {
    return Platform::GetKnownFolder(Platform::KnownFolder::LocalApplicationData) / "Packages" /
           "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe" / "LocalState" / "pinning.db";
}

std::optional<PinList> WinGetPins::Read(const PinListReader& readFromCli) {
    static WinGetPinCache cache;
    return cache.Read(PinDatabasePath(), readFromCli);
}

PinList WinGetPins::Parse(std::span<const std::string> lines) {
    std::vector<std::string> cleaned;
    cleaned.reserve(lines.size());
    for (const auto& line : lines) {
        cleaned.emplace_back(WinGetCliOutput::CleanPinListLine(line));
    }
    PinList pins;
    for (const auto& table : WinGetTableLayout::ReadTables(cleaned)) {
        // Identifiers are taken from the second column, index 1, so a table with fewer columns has
        // none to give.
        if (table.Layout->ColumnCount() < 2) {
            continue;
        }
        for (const auto& row : *table.Columns) {
            if (auto id = table.Layout->GetCell(row, 1, 2); !id.empty()) {
                pins.push_back(std::move(id));
            }
        }
    }
    return pins;
}

// A complete pin must equal a candidate, ignoring case. A cut pin loses its mark and is compared
// as a prefix: "Vendor.LongNa" plus the mark matches "vendor.longname.app", and would also match
// another identifier with the same beginning.
bool WinGetPins::IsPinned(std::span<const std::string> pins, std::span<const std::string> candidates) {
    for (const std::string_view pin : pins) {
        const bool cut = WinGetCutMark::IsCut(pin);
        const auto prefix = cut ? pin.substr(0, pin.size() - WinGetCutMark::Mark.size()) : pin;
        for (const auto& candidate : candidates) {
            if (candidate.empty()) {
                continue;
            }
            if (cut ? Text::StartsWithIgnoreCase(candidate, prefix) : Text::EqualsIgnoreCase(candidate, pin)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace Lumapak::PackageEngine::WinGet
