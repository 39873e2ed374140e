#pragma once
// The process-wide record of how each package manager's listings went, kept across restarts in
// "ManagerHealth.json" in the data directory.
//
// The file is read once, at the first use. Changes are saved debounced: the first unsaved change
// starts a one-shot 3 s timer on the runtime clock, and the save it triggers carries every change
// made until then. A pending change is also written when the process exits (an exit hook
// registered at the first use). Each save replaces the file atomically, so a process killed
// during a save leaves the previous file whole. A missing, unreadable or malformed file costs
// only the history: the store starts empty and the next save replaces the file. Failures to read
// or write are logged as warnings; nothing here raises to the listing code.

#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Health/ManagerHealthRecord.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Health {

class ManagerHealthStore {
public:
    static constexpr std::chrono::seconds SaveDelay{3};
    static constexpr std::string_view FileName = "ManagerHealth.json";

    // Records one finished listing of the manager (names compare ordinally ignoring case):
    // `failure` is null for a successful listing; `firstAttemptError` is the error that made the
    // listing repair and retry, if it did. The duration is kept in whole milliseconds, cut toward
    // zero. Raises the change notification afterwards, outside the store's lock.
    static void RecordListing(std::string_view managerName, Enums::ManagerListingKind kind,
                              std::chrono::duration<double, std::milli> duration, std::int32_t packageCount,
                              const std::exception_ptr& failure = nullptr,
                              const std::exception_ptr& firstAttemptError = nullptr);

    // A copy of the manager's record, if there is one.
    static std::optional<ManagerHealthRecord> TryGetRecord(std::string_view managerName);

    // Raised with the manager's name after each recorded listing and by NotifyChanged.
    static Core::Runtime::Event<std::string>& Changed();
    static void NotifyChanged(std::string_view managerName);

    // Cancels a pending save and writes the file now (nothing when the records were never loaded).
    static void Flush();

    // Drops a pending save and forgets the records without writing them, as a new process would,
    // so the next use reads the file again (tests and fuzz targets that read many files).
    static void ResetForTesting();

    // "TypeName: message" of the error, after the secret redaction, with the user part of every
    // URL ("user:password@" after "://") masked as "****@".
    static std::string Describe(const std::exception& error);
    static std::string Describe(const std::exception_ptr& error);

    // Core::IsTimeout and Core::IsTimeoutResultCode (Lumapak/Core/Errors.h), the store's names for them.
    static bool IsTimeout(const std::exception& error);
    static bool IsTimeout(const std::exception_ptr& error);
    static bool IsTimeoutHResult(std::int32_t code);

    // Data directory / "ManagerHealth.json".
    static std::filesystem::path FilePath();
};

} // namespace Lumapak::PackageEngine::Health
