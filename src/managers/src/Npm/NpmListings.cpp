// The three listings and the readers of their output.

#include "NpmJson.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Npm/Npm.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/Process.h"

#include <boost/json/value.hpp>

#include <utility>

namespace Lumapak::PackageEngine::Npm {

namespace {

using Core::Logging::Logger;
using Detail::Member;
using Detail::TextOf;
using Logging::LoggableTaskType;
namespace Text = Core::Text;

using Entries = std::vector<std::pair<std::string, boost::json::value>>;

// The listing's entries: the top-level object's members (updates) or those of its "dependencies"
// (installed). An unreadable listing is reported and gives none.
Entries ParseListingEntries(std::string_view output, bool installedListing) {
    // The errors thrown in this block are caught below, so a malformed listing is reported and the
    // caller simply receives no entries.
    try {
        auto parsed = Detail::ParseJson(output);
        if (!parsed || !parsed->is_object()) {
            throw Core::InvalidDataError("npm listing must be a JSON object.");
        }
        const boost::json::object* members = &parsed->as_object();
        if (installedListing) {
            const auto* dependencies = members->if_contains("dependencies");
            // A listing without dependencies is a valid empty one, so this path reports nothing,
            // unlike a dependencies member of the wrong type.
            if (dependencies == nullptr || dependencies->is_null()) {
                return {};
            }
            if (!dependencies->is_object()) {
                throw Core::InvalidDataError("npm dependencies must be a JSON object.");
            }
            members = &dependencies->as_object();
        }
        Entries entries;
        entries.reserve(members->size());
        for (const auto& member : *members) {
            // Key and value are copied because the parsed document that owns them ends with this
            // function.
            entries.emplace_back(std::string(member.key()), member.value());
        }
        return entries;
    } catch (const Core::InvalidDataError& error) {
        Npm::ReportListingParseFailure(error);
    } catch (const Core::ArgumentError& error) {
        Npm::ReportListingParseFailure(error);
    }
    return {};
}

// A member of an entry's value; the value must be an object.
const boost::json::value* EntryMember(const boost::json::value& value, std::string_view name) {
    if (!value.is_object()) {
        // The callers catch this inside their loops, so one malformed entry is reported and the
        // entries after it are still read.
        throw Core::InvalidOperationError("The npm listing entry is not a JSON object.");
    }
    return value.as_object().if_contains(name);
}

} // namespace

void Npm::ReportListingParseFailure(const std::exception& error) {
    Logger::Warn(std::string("Could not parse an npm package listing: ") + error.what(), "ReportListingParseFailure");
    Listing::PackageListingScope::ReportIncomplete(error);
}

// A non-zero exit code alone does not decide, since npm outdated exits with 1 when it has found
// outdated packages. Exit code 1 with {"abc":{"current":"1.0.0","latest":"1.1.0"}} has no "error"
// object and so counts as a usable listing. Blank output or output that is no JSON object counts
// as a failure once the code is non-zero.
bool Npm::IsListingFailure(std::int32_t exitCode, std::string_view output) {
    if (exitCode == 0) {
        return false;
    }
    if (Text::Trim(output).empty()) {
        return true;
    }
    const auto parsed = Detail::ParseJson(output);
    if (!parsed || !parsed->is_object()) {
        return true;
    }
    const auto* error = Member(&*parsed, "error");
    if (error == nullptr || !error->is_object()) {
        return false;
    }
    const auto present = [&](std::string_view name) {
        const auto* value = Member(error, name);
        return value != nullptr && !value->is_null();
    };
    if (!present("code") && !present("summary")) {
        return false;
    }
    // A package may itself be named "error". Its entry in the updates listing carries version
    // members, which tell it apart from npm's error report.
    if (present("current") || present("latest")) {
        return false;
    }
    // npm list uses ELSPROBLEMS for trouble in the dependency tree, such as missing or extraneous
    // packages, and still prints the listing. An error with a summary but no code compares unequal
    // here and is a failure.
    return TextOf(Member(error, "code")) != "ELSPROBLEMS";
}

// Contains no throw statement: the error object is built only to be logged and handed to
// ReportIncomplete. When that returns, the callers go on to parse whatever output there is, so
// partial rows can still be shown.
void Npm::ThrowIfListingFailed(std::int32_t exitCode, std::string_view output, std::string_view errorText) const {
    if (!IsListingFailure(exitCode, output)) {
        return;
    }
    const Core::InvalidOperationError error(DisplayName() + " exited with code " + std::to_string(exitCode) +
                                            " while listing packages: " + std::string(Text::Trim(errorText)));
    Logger::Warn(error, "ThrowIfListingFailed");
    Listing::PackageListingScope::ReportIncomplete(error);
}

// Rows of the updates and installed listings pass scoped as true and carry the "machine" override,
// matching the --global runs they come from; search rows carry none. shared_from_this requires the
// manager to be owned by a shared_ptr already.
Interfaces::PackagePtr Npm::MakeRow(const std::string& id, const std::string& version, const std::string& newVersion,
                                    bool scoped) {
    auto overrides = scoped ? std::optional<Packages::OverridenInstallationOptions>(
                                  Packages::OverridenInstallationOptions(std::string("machine")))
                            : std::nullopt;
    return std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(id), id, version, newVersion,
                                               defaultSource_, shared_from_this(), std::move(overrides));
}

Interfaces::PackageList Npm::ParseSearchOutput(std::string_view output) {
    bool readable = false;
    return ParseSearchOutput(output, readable);
}

// Accepts one JSON array or one JSON object per line. The readable flag separates a search without
// hits from output that could not be understood: "[]" gives no rows but sets it, while plain text
// leaves it false.
Interfaces::PackageList Npm::ParseSearchOutput(std::string_view output, bool& readable) {
    readable = false;
    Interfaces::PackageList rows;
    const auto tryAdd = [&](const boost::json::value& element) {
        const auto name = TextOf(Member(&element, "name"));
        const auto version = TextOf(Member(&element, "version"));
        // An element lacking either member, or holding null there, is left out without a warning.
        if (name && version) {
            auto row = MakeRow(*name, *version, *version, false);
            row->SetOffersUpdate(false);
            rows.push_back(std::move(row));
        }
    };
    // Stays true when there is no bracket or the array attempt throws, and so selects the second
    // pass below.
    bool lineByLine = true;
    if (const auto bracket = output.find('['); bracket != std::string_view::npos) {
        try {
            // Starting at the bracket skips text printed before the array. In line-wise output the
            // first bracket may belong to a member instead: {"name":"a","keywords":["x"]} is cut
            // to ["x"]}, whose trailing brace fails the parse and leads to the fallback.
            const auto parsed = Detail::ParseJson(output.substr(bracket));
            if (!parsed) {
                throw Core::InvalidDataError("The search output is no JSON text.");
            }
            if (parsed->is_array()) {
                readable = true;
                for (const auto& element : parsed->as_array()) {
                    tryAdd(element);
                }
            }
            lineByLine = false;
        } catch (const std::exception& error) {
            // Rows added before an exception must go, or the line pass could add the same packages
            // again.
            rows.clear();
            Logger::Warn(std::string("npm search JSON array parse failed, falling back to NDJSON: ") + error.what(),
                         "ParseSearchOutput");
        }
    }
    if (!lineByLine) {
        return rows;
    }
    for (const auto& line : Text::Split(output, '\n')) {
        const auto trimmed = Text::Trim(line);
        // Notices and blank lines between the objects are passed over silently; only a line that
        // begins like an object can cause a warning.
        if (trimmed.empty() || trimmed.front() != '{') {
            continue;
        }
        try {
            const auto parsed = Detail::ParseJson(trimmed);
            if (!parsed) {
                throw Core::InvalidDataError("The line is no JSON text.");
            }
            readable = readable || parsed->is_object();
            tryAdd(*parsed);
        } catch (const std::exception& error) {
            // A broken line costs only its own row, and the loop continues with the next one.
            Logger::Warn(std::string("npm search NDJSON line parse failed: ") + error.what(), "ParseSearchOutput");
        }
    }
    return rows;
}

Interfaces::PackageList Npm::ReadSearchRun(std::int32_t exitCode, std::string_view output, std::string_view errorText) {
    // npm reports a failed search (the registry's 404, no connection) as an error object on the
    // output, its summary naming the cause.
    std::string reason;
    // The error object is looked for before the exit code is considered, so a reported error with
    // a summary or code fails the search even when npm exits with 0. Output of several JSON lines
    // does not parse as a whole and simply passes this check.
    if (const auto parsed = Detail::ParseJson(output); parsed && parsed->is_object()) {
        if (const auto* error = Member(&*parsed, "error"); error != nullptr && error->is_object()) {
            reason = TextOf(Member(error, "summary")).value_or("");
            if (reason.empty()) {
                reason = TextOf(Member(error, "code")).value_or("");
            }
        }
    }
    if (reason.empty()) {
        // Rows are returned only for exit code 0 with readable output; an empty but readable
        // result is a success and is not reported.
        if (exitCode == 0) {
            bool readable = false;
            auto rows = ParseSearchOutput(output, readable);
            if (readable) {
                return rows;
            }
        }
        const auto errorLines = Text::Trim(errorText);
        // With exit code 1 and "timeout" on the error stream the reason is "timeout". With exit
        // code 0 and the same text it is "it printed no readable search result: timeout". Without
        // error text the fixed phrase stands alone.
        reason = exitCode == 0 || errorLines.empty() ? "it printed no readable search result" : "";
        if (!errorLines.empty()) {
            reason += (reason.empty() ? "" : ": ") + std::string(errorLines);
        }
    }
    const Core::InvalidOperationError error(DisplayName() + " exited with code " + std::to_string(exitCode) +
                                            " while searching for packages: " + reason);
    Logger::Warn(error, "ReadSearchRun");
    Listing::PackageListingScope::ReportIncomplete(error);
    return {};
}

Interfaces::PackageList Npm::ParseAvailableUpdatesOutput(std::string_view output) {
    Interfaces::PackageList rows;
    // Returning here keeps empty output from being reported as a malformed listing.
    if (output.empty()) {
        return rows;
    }
    for (const auto& [name, value] : ParseListingEntries(output, false)) {
        try {
            const auto current = TextOf(EntryMember(value, "current"));
            const auto latest = TextOf(EntryMember(value, "latest"));
            // Both versions are needed for an update row. An entry without "current" or "latest"
            // is skipped quietly, while one that is no object is reported.
            if (current && latest) {
                rows.push_back(MakeRow(name, *current, *latest, true));
            }
        } catch (const Core::InvalidOperationError& error) {
            ReportListingParseFailure(error);
        } catch (const Core::ArgumentError& error) {
            ReportListingParseFailure(error);
        }
    }
    return rows;
}

Interfaces::PackageList Npm::ParseInstalledPackagesOutput(std::string_view output) {
    Interfaces::PackageList rows;
    if (output.empty()) {
        return rows;
    }
    // {"dependencies":{"abc":{"version":"1.2.0"}}} gives one row for abc with 1.2.0 as both its
    // current and its new version. It is therefore marked as offering no update.
    for (const auto& [name, value] : ParseListingEntries(output, true)) {
        try {
            if (const auto version = TextOf(EntryMember(value, "version"))) {
                auto row = MakeRow(name, *version, *version, true);
                row->SetOffersUpdate(false);
                rows.push_back(std::move(row));
            }
        } catch (const Core::InvalidOperationError& error) {
            ReportListingParseFailure(error);
        } catch (const Core::ArgumentError& error) {
            ReportListingParseFailure(error);
        }
    }
    return rows;
}

Interfaces::PackageList Npm::FindPackages_UnSafe(std::string_view query) {
    const auto status = Status();
    // With an argument vector, or with no call arguments at all, the query travels as an element
    // of its own. Otherwise the call arguments exist only as one string, and BuildSearchArguments
    // has to join the query to them.
    if (!status->ExecutableCallArgv.empty() || Text::Trim(status->ExecutableCallArgs).empty()) {
        auto result = RunListing(LoggableTaskType::FindPackages, {"search", std::string(query), "--json"}, true);
        return ReadSearchRun(result.ExitCode, result.StandardOutput, result.StandardError);
    }
    auto process = PrepareProcess({}, false);
    process->StartInfo().Arguments = BuildSearchArguments(status->ExecutableCallArgs, query);
    const auto result = RunListingProcess(process, TaskLogger()->CreateNew(LoggableTaskType::FindPackages, process));
    return ReadSearchRun(result.ExitCode, result.StandardOutput, result.StandardError);
}

Interfaces::PackageList Npm::GetAvailableUpdates_UnSafe() {
    const auto result = RunListing(LoggableTaskType::ListUpdates, {"outdated", "--json", "--global"}, false);
    // The check comes before parsing so that a failed run is reported with npm's own error text.
    ThrowIfListingFailed(result.ExitCode, result.StandardOutput, result.StandardError);
    return ParseAvailableUpdatesOutput(result.StandardOutput);
}

Interfaces::PackageList Npm::GetInstalledPackages_UnSafe() {
    // Asks for the global tree, whose packages stand under the top-level "dependencies" member
    // that the parser reads.
    const auto result = RunListing(LoggableTaskType::ListInstalledPackages, {"list", "--json", "--global"}, false);
    ThrowIfListingFailed(result.ExitCode, result.StandardOutput, result.StandardError);
    return ParseInstalledPackagesOutput(result.StandardOutput);
}

} // namespace Lumapak::PackageEngine::Npm
