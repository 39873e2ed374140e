#pragma once
// Enumerations shared by the package model and the operation engine. They live here, below both,
// so that the engine interfaces can name operation verdicts and statuses without a dependency
// cycle. The numbers are stored and exchanged (row tags, statuses, verdicts), so they never change.

#include <cstdint>
#include <string>

namespace Lumapak::PackageEngine::Enums {

// The kind of a package operation.
enum class OperationType : std::int32_t {
    Install = 0,
    Update = 1,
    Uninstall = 2,
    None = 3,
};

// Lifecycle state of an operation. Unconfirmed: the attempt reported success but the follow-up
// check did not find the change.
enum class OperationStatus : std::int32_t {
    InQueue = 0,
    Running = 1,
    Succeeded = 2,
    Failed = 3,
    Canceled = 4,
    Unconfirmed = 5,
};

// The outcome of one attempt of an operation.
enum class OperationVeredict : std::int32_t {
    Success = 0,
    Failure = 1,
    Canceled = 2,
    RestartRequired = 3,
    AutoRetry = 4,
};

// The kind of one output line of an operation.
enum class LineType : std::int32_t {
    VerboseDetails = 0,
    ProgressIndicator = 1,
    Information = 2,
    Error = 3,
    StandardError = 4,
};

// Display state of a package row. 5 is not used.
enum class RowTag : std::int32_t {
    None = 0,
    KnownInstalled = 1,
    HasUpdate = 2,
    UpdatesIgnored = 3,
    InOperation = 4,
    OperationFailed = 6,
};

// The three listings of a manager.
enum class ManagerListingKind : std::int32_t {
    Search = 0,
    Installed = 1,
    Updates = 2,
};

// What to do with a desktop or Start Menu shortcut.
enum class ShortcutVerdict : std::int32_t {
    Keep = 0,
    Undecided = 1,
    Delete = 2,
};

// The member names, as written into logs ("Search", "Installed", ...). An undefined number gives
// its decimal digits, as an enumeration's text form does.
std::string ToString(OperationType value);
std::string ToString(OperationStatus value);
std::string ToString(OperationVeredict value);
std::string ToString(LineType value);
std::string ToString(RowTag value);
std::string ToString(ManagerListingKind value);
std::string ToString(ShortcutVerdict value);

} // namespace Lumapak::PackageEngine::Enums
