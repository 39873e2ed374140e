/*
 * Lists Scoop's buckets as manager sources. GetSources_UnSafe runs the bucket listing,
 * ParseSources reads its table row by row, and BuildSourceUrl turns the source cell into a URL,
 * whether it holds a web address, a local path or neither.
 */
#include "Lumapak/PackageEngine/Scoop/ScoopSourceHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Scoop/Scoop.h"
#include "Lumapak/PackageEngine/Scoop/ScoopProcess.h"
#include "Lumapak/PackageEngine/Scoop/ScoopTable.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/SearchPath.h"

namespace Lumapak::PackageEngine::Scoop {

namespace {

using Core::Logging::Logger;
namespace Text = Core::Text;

// The date without a final AM or PM marker and the white space before it.
std::string WithoutDayHalf(const std::string& date) {
    // With at least three characters the text before the marker is never empty, so before.size() -
    // 1 below cannot wrap around.
    if (date.size() < 3) {
        return date;
    }
    // Setting bit 0x20 lowers an ASCII letter, so "PM" and "pm" both match. "1/2/2024 3:04:05 PM"
    // becomes "1/2/2024 3:04:05", while "3:04PM" stays as it is.
    const char a = static_cast<char>(date[date.size() - 2] | 0x20);
    const char m = static_cast<char>(date[date.size() - 1] | 0x20);
    if ((a != 'a' && a != 'p') || m != 'm') {
        return date;
    }
    const auto before = date.substr(0, date.size() - 2);
    const auto trimmed = before.find_last_not_of(" \t");
    if (trimmed == before.size() - 1) {
        return date; // no white space before the marker
    }
    return trimmed == std::string::npos ? std::string() : before.substr(0, trimmed + 1);
}

} // namespace

ScoopSourceHelper::ScoopSourceHelper(Scoop& manager) : BaseSourceHelper(manager), scoop_(manager) {}

// A web address is returned without a final ".git". A path under "~/" is resolved against the
// user's profile, and a full path becomes a file URL. Anything else falls back to the folder named
// after the bucket under scoop/buckets in the profile, so the source text itself is not used then.
std::string ScoopSourceHelper::BuildSourceUrl(std::string_view name, std::string_view source) {
    if (source.find("https://") != std::string_view::npos || source.find("http://") != std::string_view::npos) {
        if (source.size() > 4 && source.substr(source.size() - 4) == ".git") {
            source.remove_suffix(4);
        }
        return std::string(source);
    }
    const auto profile = Platform::GetKnownFolder(Platform::KnownFolder::UserProfile);
    std::string path(source);
    if (path.rfind("~/", 0) == 0 || path.rfind("~\\", 0) == 0) {
        path = Platform::PathToUtf8(profile / Platform::PathFromUtf8(path.substr(2)));
    }
    if (Platform::IsFullyQualifiedPath(path)) {
        return Core::Net::PathToFileUrl(path);
    }
    return Core::Net::PathToFileUrl(Platform::PathToUtf8(profile / "scoop" / "buckets" / Platform::PathFromUtf8(name)));
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> ScoopSourceHelper::ParseSources(
    std::span<const std::string> lines) const {
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    // Rows are read only when the table has at least four columns, which is what makes the indexes
    // 0 to 3 below valid.
    ScoopTableReader reader(4);
    for (const auto& line : lines) {
        const auto row = reader.Add(line);
        if (!row) {
            continue;
        }
        const std::string& name = (*row)[0];
        const std::string& source = (*row)[1];
        const std::string& updated = (*row)[2];
        const std::string& manifests = (*row)[3];
        // The update date may be missing; the other three cells are required.
        if (name.empty() || source.empty() || manifests.empty()) {
            continue;
        }
        // A row that fails is logged and left out, and the rows after it are still read.
        try {
            const auto url = BuildSourceUrl(name, source);
            const auto count = Text::ParseInt32(manifests);
            // A manifest count that does not parse is stored as -1, and the date cell is then
            // given up as well in favour of 1/1/1970.
            sources.push_back(std::make_shared<Managers::ManagerSource>(
                scoop_, name, url, count ? *count : -1, count ? WithoutDayHalf(updated) : std::string("1/1/1970")));
        } catch (const std::exception& error) {
            Logger::Warn(error, "ParseSources");
        }
    }
    return sources;
}

// Run closes the task logger made here and throws when the run fails or its output is cut off, so
// a partial bucket list is not returned as if it were whole.
std::vector<std::shared_ptr<Interfaces::IManagerSource>> ScoopSourceHelper::GetSources_UnSafe() {
    auto process = scoop_.PrepareProcess(Scoop::BucketListingSuffix);
    process->StartInfo().StandardInputEncoding = "UTF-8";
    const auto run = ScoopProcess::Run(
        process, scoop_.TaskLogger()->CreateNew(Logging::LoggableTaskType::ListSources, process), ListingTimeLimit);
    return ParseSources(run.Lines);
}

} // namespace Lumapak::PackageEngine::Scoop
