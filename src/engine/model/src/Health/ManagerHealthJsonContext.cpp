#include "src/Health/ManagerHealthJsonContext.h"

#include "Lumapak/Core/Json/Binding.h"

#include <boost/describe/class.hpp>

namespace Lumapak::PackageEngine::Health {

// The member order is the file's.
BOOST_DESCRIBE_STRUCT(ManagerListingHealth, (),
                      (LastSuccessUtc, LastFailureUtc, LastFailureReason, LastFailureWasTimeout, ConsecutiveFailures,
                       FailureStreakStartUtc, LastPackageCount, LastFastRepairUtc, LastFastRepairReason,
                       RecentDurationsMs))
BOOST_DESCRIBE_STRUCT(ManagerHealthRecord, (), (Search, Installed, Updates))

std::optional<ManagerHealthRecords> ManagerHealthJsonContext::Read(std::string_view text) {
    const boost::json::value document = Core::Json::ParseJson(text);
    if (document.is_null()) {
        return std::nullopt;
    }
    return Core::Json::FromJson<ManagerHealthRecords>(document);
}

std::string ManagerHealthJsonContext::Write(const ManagerHealthRecords& records) {
    return Core::Json::WriteJson(records, Core::Json::JsonWriterOptions{.Indented = true, .NewLine = "\r\n"});
}

} // namespace Lumapak::PackageEngine::Health
