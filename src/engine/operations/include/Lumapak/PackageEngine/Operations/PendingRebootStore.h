#pragma once
// The record of packages that wait for a restart, kept across program starts in
// "PendingReboots.json" (the user configuration folder): a JSON array, newest first, at most
// MaxEntries. A record is forgotten once the computer has restarted since it was written; that is
// checked at every load from the file.
//
// The file is cached and read again whenever its length or last-write time changed, so a change
// made by another process is picked up at the next call. Every save replaces the file atomically.
// An unreadable or malformed file starts the store empty (with a warning) and the next save
// replaces it; entries without a package or manager identifier are dropped. Nothing here raises:
// failures to read or write are logged as warnings.
//
// PendingRebootRecords is the store over one file and one boot session; PendingRebootStore is the
// process's front for the one in effect (a test installs its own with
// ScopedPendingRebootStoreOverride).

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Operations/PendingRebootEntry.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {
class IPackage;
}

namespace Lumapak::PackageEngine::Operations {

class BootSession;

class PendingRebootRecords {
public:
    static constexpr std::size_t MaxEntries = 500;

    PendingRebootRecords(std::filesystem::path file, BootSession& boot);
    PendingRebootRecords(const PendingRebootRecords&) = delete;
    PendingRebootRecords& operator=(const PendingRebootRecords&) = delete;

    // Stamps the entry with the current UTC time, boot identifier and uptime, puts it at the front
    // in place of every record of the same (ManagerName, PackageId) (ignoring case), keeps the
    // first MaxEntries and saves.
    void Record(PendingRebootEntry entry);
    // Forgets the records of the package (identifiers ignoring case); saves only when one was
    // removed.
    void Clear(std::string_view managerId, std::string_view packageId);
    // The records as loaded now (the file read again if it changed), newest first.
    std::vector<PendingRebootEntry> Entries();

    const std::filesystem::path& FilePath() const { return file_; }

private:
    struct Stamp {
        std::int64_t Length = -1;
        std::filesystem::file_time_type LastWrite{};
        bool operator==(const Stamp&) const = default;
    };

    Stamp TakeStamp() const;
    std::vector<PendingRebootEntry>& LoadUnlocked();
    bool DropEntriesFromPreviousBootsUnlocked();
    void SaveUnlocked();

    const std::filesystem::path file_;
    BootSession& boot_;
    std::mutex lock_;
    std::optional<std::vector<PendingRebootEntry>> cached_;
    Stamp stamp_;
};

class PendingRebootStore {
public:
    static constexpr std::string_view FileName = "PendingReboots.json";

    // Records that the package needs a restart after an operation of the type (install, update,
    // uninstall), in the store in effect.
    static void Record(const Interfaces::IPackage& package, Enums::OperationType type);
    static void Clear(std::string_view managerId, std::string_view packageId);
    // The user configuration folder / "PendingReboots.json".
    static std::filesystem::path FilePath();

    // The entry Record stores before its stamp: the package's identifiers, names, version (the
    // offered one for an update) and the operation's kind.
    static PendingRebootEntry DescribePackage(const Interfaces::IPackage& package, Enums::OperationType type);

    // The store in effect: a test's override, else the process's own over FilePath() (made at the
    // first use).
    static PendingRebootRecords& Current();
};

// Puts a store in effect for the scope's lifetime.
class ScopedPendingRebootStoreOverride : public Core::Runtime::ScopedOverride<PendingRebootRecords> {
public:
    explicit ScopedPendingRebootStoreOverride(PendingRebootRecords& store);
};

} // namespace Lumapak::PackageEngine::Operations
