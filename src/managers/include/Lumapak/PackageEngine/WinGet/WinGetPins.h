#pragma once
// The packages pinned in winget, read from the tables of "winget pin list" and kept against the
// last write time and length of App Installer's pin database, so the command runs again only
// after the pins changed. A pinned identifier may be cut by the table and end in "…".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

using PinList = std::vector<std::string>;
// One run of "pin list" read into identifiers; none when they could not be read.
using PinListReader = std::function<std::optional<PinList>()>;

// The pins last read and the database stamp they were read for. One per process behind
// WinGetPins::Read; tests make their own.
class WinGetPinCache {
public:
    // The cached pins when the database exists with the stamp they were read for; else the
    // reader's answer, cached when it gave pins and the database exists. The reader runs outside
    // the cache's lock, so two callers that miss together both run it. Without the database
    // nothing is cached and every call runs the reader; a failed read leaves the cache as it was.
    std::optional<PinList> Read(const std::filesystem::path& database, const PinListReader& reader);

private:
    struct Stamp {
        std::filesystem::file_time_type LastWrite;
        std::uintmax_t Length = 0;
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> StampOf(const std::filesystem::path& database);

    std::mutex mutex_;
    std::optional<Stamp> stamp_;
    PinList pins_;
};

class WinGetPins {
public:
    // LocalApplicationData/Packages/Microsoft.DesktopAppInstaller_8wekyb3d8bbwe/LocalState/pinning.db;
    // never opened, only its stamp is read.
    static std::filesystem::path PinDatabasePath();
    // The process's cache over PinDatabasePath().
    static std::optional<PinList> Read(const PinListReader& readFromCli);
    // The identifier cell (column 1) of every row of the tables with at least two columns that is
    // not empty, in output order, duplicates kept; trailing carriage returns are dropped first.
    static PinList Parse(std::span<const std::string> lines);
    // A pin ending in "…" matches a candidate that begins with the pin's text before it, any
    // other pin a candidate equal to it, both ignoring case; empty candidates never match.
    static bool IsPinned(std::span<const std::string> pins, std::span<const std::string> candidates);
};

} // namespace Lumapak::PackageEngine::WinGet
