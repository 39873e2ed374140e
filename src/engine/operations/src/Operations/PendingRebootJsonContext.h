#pragma once
// The text form of "PendingReboots.json": an array of entry objects, indented by two blanks with
// CR LF line ends, UTF-8 without a byte-order mark.

#include "Lumapak/PackageEngine/Operations/PendingRebootEntry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

// One element of the file as read: null elements are kept as none, missing texts as none, so the
// store can tell what it sanitizes.
struct StoredPendingRebootEntry {
    std::optional<std::string> PackageId;
    std::optional<std::string> PackageName;
    std::optional<std::string> ManagerName;
    std::optional<std::string> SourceName;
    std::optional<std::string> Version;
    std::optional<std::string> Kind;
    std::optional<std::string> RecordedAtUtc;
    std::optional<std::string> BootId;
    std::int64_t UptimeTicks = 0;
};

struct PendingRebootJsonContext {
    // The elements of the document; a null document is an empty list. Raises InvalidDataError for
    // malformed JSON or a document that is not an array of entries.
    static std::vector<std::optional<StoredPendingRebootEntry>> Read(std::string_view text);
    static std::string Write(const std::vector<PendingRebootEntry>& entries);
};

} // namespace Lumapak::PackageEngine::Operations
