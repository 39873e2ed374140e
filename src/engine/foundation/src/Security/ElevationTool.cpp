#include "Lumapak/Core/Security/ElevationTool.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ExitCode.h"

namespace Lumapak::Core::Security {

std::vector<std::string> ElevationTool::RunElevatedArguments(std::string_view targetPath,
                                                             const std::vector<std::string>& targetArguments) {
    std::vector<std::string> arguments;
    arguments.reserve(targetArguments.size() + 1);
    arguments.emplace_back(targetPath);
    arguments.insert(arguments.end(), targetArguments.begin(), targetArguments.end());
    return arguments;
}

std::vector<std::string> ElevationTool::CacheOnArguments(std::int64_t processId) {
    return {"cache", "on", "--pid", std::to_string(processId), "-d", "1"};
}

std::vector<std::string> ElevationTool::CacheStatusArguments() { return {"status", "CacheAvailable"}; }

std::optional<bool> ElevationTool::ReadCacheStatus(std::string_view standardOutput) {
    const auto answer = Text::Trim(standardOutput);
    if (Text::EqualsIgnoreCase(answer, "true")) {
        return true;
    }
    if (Text::EqualsIgnoreCase(answer, "false")) {
        return false;
    }
    return std::nullopt;
}

bool ElevationTool::ReportsUnknownStatusQuery(std::string_view standardError) {
    return Text::ContainsIgnoreCase(Text::Trim(standardError), UnknownStatusKeyText);
}

bool ElevationTool::IsConsentRefusedExitCode(int exitCode) {
    return exitCode == ConsentRefusedExitCode || exitCode == Platform::ReportedExitCode(ConsentRefusedExitCode);
}

bool ElevationTool::IsConsentRefused(int exitCode, const std::vector<std::string>& outputLines) {
    return IsConsentRefusedExitCode(exitCode) && (outputLines.empty() || outputLines.back() == ConsentRefusedLine);
}

ElevationTool::CacheKind ElevationTool::CacheKindOf(std::string_view elevatorPath) {
    // The file name after the last separator of either kind: the path may be written for Windows.
    const auto separator = elevatorPath.find_last_of("\\/");
    const std::string_view fileName =
        separator == std::string_view::npos ? elevatorPath : elevatorPath.substr(separator + 1);
    if (fileName == "pkexec") {
        return CacheKind::None;
    }
    if (fileName == "sudo") {
        return CacheKind::Sudo;
    }
    return CacheKind::Queryable;
}

std::vector<std::string> ElevationTool::CachingArguments(CacheKind kind, std::int64_t processId) {
    switch (kind) {
    case CacheKind::Queryable: return CacheOnArguments(processId);
    case CacheKind::Sudo: return {"-v"};
    case CacheKind::None: break;
    }
    return {};
}

} // namespace Lumapak::Core::Security
