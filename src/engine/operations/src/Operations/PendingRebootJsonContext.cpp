/*
 * Converts pending-reboot entries to and from JSON text through the Boost.Describe member lists
 * below. Read returns the stored form, whose texts may be missing, while Write takes the plain
 * entries, so the caller converts between the two. Both structs must list the same members, or a
 * field that is written would not be read back.
 */
#include "src/Operations/PendingRebootJsonContext.h"

#include "Lumapak/Core/Json/Binding.h"

#include <boost/describe/class.hpp>

namespace Lumapak::PackageEngine::Operations {

// The member order is the file's.
BOOST_DESCRIBE_STRUCT(PendingRebootEntry, (),
                      (PackageId, PackageName, ManagerName, SourceName, Version, Kind, RecordedAtUtc, BootId,
                       UptimeTicks))
BOOST_DESCRIBE_STRUCT(StoredPendingRebootEntry, (),
                      (PackageId, PackageName, ManagerName, SourceName, Version, Kind, RecordedAtUtc, BootId,
                       UptimeTicks))

std::vector<std::optional<StoredPendingRebootEntry>> PendingRebootJsonContext::Read(std::string_view text) {
    const boost::json::value document = Core::Json::ParseJson(text);
    if (document.is_null()) {
        return {};
    }
    return Core::Json::FromJson<std::vector<std::optional<StoredPendingRebootEntry>>>(document);
}

std::string PendingRebootJsonContext::Write(const std::vector<PendingRebootEntry>& entries) {
    return Core::Json::WriteJson(entries, Core::Json::JsonWriterOptions{.Indented = true, .NewLine = "\r\n"});
}

} // namespace Lumapak::PackageEngine::Operations
