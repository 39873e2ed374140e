/*
 * Keeps a list of package operations that wait for a reboot and mirrors it in a JSON file. The
 * static PendingRebootStore functions turn a package into an entry and pass it to the current
 * PendingRebootRecords. Its public methods take the mutex and go through LoadUnlocked, which
 * reuses the cached list while the file looks unchanged and otherwise reads it, cleans it and
 * drops entries from earlier boots. Failures to read or write the file are logged, and the list in
 * memory stays in use.
 */
#include "Lumapak/PackageEngine/Operations/PendingRebootStore.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Operations/BootSession.h"
#include "Lumapak/Platform/FileSystem.h"
#include "src/Operations/PendingRebootJsonContext.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Operations {

using Core::Logging::Logger;
using Core::Text::EqualsIgnoreCase;
using Enums::OperationType;

namespace {

// Manager and package id together form the key, compared without regard to case. Source, version
// and kind play no part, so a package has one entry per manager.
bool Matches(const PendingRebootEntry& entry, std::string_view managerId, std::string_view packageId) {
    return EqualsIgnoreCase(entry.PackageId, packageId) && EqualsIgnoreCase(entry.ManagerName, managerId);
}

// A boot identifier written as a bare 32-digit GUID names no boot this system can compare with.
bool IsBareGuid(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Two known boot identifiers that differ settle the matter. Otherwise the uptime decides, since it
// restarts with the system: an entry recorded at 5000 ticks is old when the uptime is now 3000,
// and is kept at 8000.
bool RecordedBeforeThisBoot(const PendingRebootEntry& entry, std::string_view bootId, std::int64_t uptime) {
    if (!bootId.empty() && !entry.BootId.empty()) {
        if (!EqualsIgnoreCase(bootId, entry.BootId)) {
            return true;
        }
    }
    if (entry.UptimeTicks > 0) {
        return uptime < entry.UptimeTicks;
    }
    // Without a recorded uptime, only two matching identifiers keep the entry; if either is
    // missing, it counts as old.
    return bootId.empty() || entry.BootId.empty();
}

// Null elements are skipped without being counted in the warning. LoadUnlocked still notices them,
// because it compares the number of elements before and after.
std::vector<PendingRebootEntry> Sanitize(std::vector<std::optional<StoredPendingRebootEntry>> stored) {
    std::vector<PendingRebootEntry> kept;
    std::size_t discarded = 0;
    for (auto& element : stored) {
        if (!element) {
            continue;
        }
        PendingRebootEntry entry{
            .PackageId = std::move(element->PackageId).value_or(""),
            .PackageName = std::move(element->PackageName).value_or(""),
            .ManagerName = std::move(element->ManagerName).value_or(""),
            .SourceName = std::move(element->SourceName).value_or(""),
            .Version = std::move(element->Version).value_or(""),
            .Kind = std::move(element->Kind).value_or(""),
            .RecordedAtUtc = std::move(element->RecordedAtUtc).value_or(""),
            .BootId = std::move(element->BootId).value_or(""),
            .UptimeTicks = element->UptimeTicks,
        };
        // With the identifier cleared, the uptime decides about the entry, and if it is kept it
        // can receive the current boot's identifier.
        if (IsBareGuid(entry.BootId)) {
            entry.BootId.clear();
        }
        // Matches needs both texts, so an entry that lacks either could not be found by a real
        // package again.
        if (entry.PackageId.empty() || entry.ManagerName.empty()) {
            ++discarded;
            continue;
        }
        kept.push_back(std::move(entry));
    }
    if (discarded > 0) {
        Logger::Warn("Discarded " + std::to_string(discarded) + " malformed pending-reboot entries", "Sanitize");
    }
    return kept;
}

std::string ReadText(const fs::path& file) {
    std::string bytes;
    if (const std::error_code error = Platform::ReadWholeFile(file, bytes)) {
        throw Core::FileError("Could not read the file (" + error.message() + ")", file);
    }
    return bytes;
}

Core::Runtime::OverrideSlot<PendingRebootRecords> gOverride;

} // namespace

PendingRebootRecords::PendingRebootRecords(fs::path file, BootSession& boot) : file_(std::move(file)), boot_(boot) {}

// A missing or unreadable file gives the default stamp. A file that was absent at the last load
// and still is therefore does not force another read.
PendingRebootRecords::Stamp PendingRebootRecords::TakeStamp() const {
    std::error_code error;
    const auto length = fs::file_size(file_, error);
    if (error) {
        return {};
    }
    const auto lastWrite = fs::last_write_time(file_, error);
    if (error) {
        return {};
    }
    return Stamp{static_cast<std::int64_t>(length), lastWrite};
}

void PendingRebootRecords::Record(PendingRebootEntry entry) {
    entry.RecordedAtUtc = Core::Text::FormatRoundTripUtc(Core::Runtime::Clock::Current().UtcNow());
    entry.BootId = boot_.GetId();
    entry.UptimeTicks = boot_.GetUptimeTicks();
    std::lock_guard lock(lock_);
    auto& entries = LoadUnlocked();
    // Removing the old entry first makes a repeated record replace it instead of adding a
    // duplicate.
    std::erase_if(entries, [&](const auto& old) { return Matches(old, entry.ManagerName, entry.PackageId); });
    // New entries go to the front, so cutting the list to MaxEntries drops the ones recorded
    // longest ago.
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > MaxEntries) {
        entries.resize(MaxEntries);
    }
    SaveUnlocked();
}

void PendingRebootRecords::Clear(std::string_view managerId, std::string_view packageId) {
    std::lock_guard lock(lock_);
    auto& entries = LoadUnlocked();
    // The file is written only when an entry was removed, so clearing an unknown package does not
    // touch it.
    if (std::erase_if(entries, [&](const auto& old) { return Matches(old, managerId, packageId); }) > 0) {
        SaveUnlocked();
    }
}

std::vector<PendingRebootEntry> PendingRebootRecords::Entries() {
    std::lock_guard lock(lock_);
    // Returns a copy made under the lock, so the caller can use it while other threads change the
    // list.
    return LoadUnlocked();
}

// The caller must hold lock_ and use the returned reference only while holding it, because it
// points into the cache.
std::vector<PendingRebootEntry>& PendingRebootRecords::LoadUnlocked() {
    // Taken before the read, so if another process writes the file meanwhile, the stored stamp is
    // out of date and the next call reads again.
    const Stamp current = TakeStamp();
    if (cached_ && current == stamp_) {
        return *cached_;
    }
    std::vector<std::optional<StoredPendingRebootEntry>> stored;
    std::error_code error;
    try {
        if (fs::exists(file_, error)) {
            stored = PendingRebootJsonContext::Read(Core::Text::StripBom(ReadText(file_)));
        }
    } catch (const std::exception& failure) {
        Logger::Warn("Failed to read the pending-reboot store; starting empty", "LoadUnlocked");
        Logger::Warn(failure, "LoadUnlocked");
        stored.clear();
    }
    // After a failed read this is 0, so the file is not overwritten here; that waits until a later
    // change is saved.
    const std::size_t read = stored.size();
    cached_ = Sanitize(std::move(stored));
    stamp_ = current;
    // The call must stand first, because it edits the cache and has to run in every case. The size
    // test catches what Sanitize dropped: five elements read and four kept means the file is
    // rewritten.
    if (DropEntriesFromPreviousBootsUnlocked() || cached_->size() < read) {
        SaveUnlocked();
    }
    return *cached_;
}

bool PendingRebootRecords::DropEntriesFromPreviousBootsUnlocked() {
    if (!cached_ || cached_->empty()) {
        return false;
    }
    const std::string bootId = boot_.GetId();
    const std::int64_t uptime = boot_.GetUptimeTicks();
    const std::size_t removed =
        std::erase_if(*cached_, [&](const auto& entry) { return RecordedBeforeThisBoot(entry, bootId, uptime); });
    if (removed > 0) {
        Logger::Info("Discarded " + std::to_string(removed) +
                         " pending-reboot entries recorded before the current boot",
                     "DropEntriesFromPreviousBootsUnlocked");
    }
    bool stamped = false;
    if (!bootId.empty()) {
        for (auto& entry : *cached_) {
            // An entry that passed the uptime test without an identifier gets the current one, so
            // later loads can compare identifiers directly.
            if (entry.BootId.empty()) {
                entry.BootId = bootId;
                stamped = true;
            }
        }
    }
    return removed > 0 || stamped;
}

void PendingRebootRecords::SaveUnlocked() {
    try {
        const std::string text =
            PendingRebootJsonContext::Write(cached_ ? *cached_ : std::vector<PendingRebootEntry>{});
        (void)Platform::CreatePrivateFolders(file_.parent_path());
        // An atomic write keeps a reader from seeing a half-written list. If it fails, the change
        // lives on in the cache and the stamp stays as it was.
        if (const std::error_code failure = Platform::WriteFileAtomically(file_, text)) {
            throw Core::FileError("Could not write the file (" + failure.message() + ")", file_);
        }
        // Takes the stamp of the file just written, so the next load does not mistake this write
        // for a change from outside.
        stamp_ = TakeStamp();
    } catch (const std::exception& failure) {
        Logger::Warn("Failed to persist the pending-reboot store", "SaveUnlocked");
        Logger::Warn(failure, "SaveUnlocked");
    }
}

void PendingRebootStore::Record(const Interfaces::IPackage& package, OperationType type) {
    Current().Record(DescribePackage(package, type));
}

void PendingRebootStore::Clear(std::string_view managerId, std::string_view packageId) {
    Current().Clear(managerId, packageId);
}

fs::path PendingRebootStore::FilePath() {
    return Core::Data::CoreData::LumapakUserConfigurationDirectory() / std::string(FileName);
}

PendingRebootEntry PendingRebootStore::DescribePackage(const Interfaces::IPackage& package, OperationType type) {
    PendingRebootEntry entry;
    entry.PackageId = package.Id();
    entry.PackageName = package.Name();
    // The field is called ManagerName but holds the manager's Id. Clear must be given that same
    // Id, as RecordPendingRebootState does, or no entry matches.
    entry.ManagerName = package.Manager() ? package.Manager()->Id() : std::string();
    entry.SourceName = package.Source() ? package.Source()->Name() : std::string();
    // An update records the version it moves to; the other roles record the package's own version.
    entry.Version = type == OperationType::Update ? package.NewVersion() : package.Version();
    switch (type) {
    case OperationType::Install: entry.Kind = "install-package"; break;
    case OperationType::Update: entry.Kind = "update-package"; break;
    case OperationType::Uninstall: entry.Kind = "uninstall-package"; break;
    default: break;
    }
    return entry;
}

PendingRebootRecords& PendingRebootStore::Current() {
    if (PendingRebootRecords* store = gOverride.Get()) {
        return *store;
    }
    // Built on the first call that finds no override, so the user configuration path is not looked
    // up while an override is in place from the start.
    static PendingRebootRecords processStore(FilePath(), BootSession::Process());
    return processStore;
}

ScopedPendingRebootStoreOverride::ScopedPendingRebootStoreOverride(PendingRebootRecords& store)
    : ScopedOverride(gOverride, store) {}

} // namespace Lumapak::PackageEngine::Operations
