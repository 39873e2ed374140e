#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliJsonContext.h"
#include "Lumapak/Platform/Process.h"

namespace Lumapak::PackageEngine::WinGet {

namespace CoreRecords = Vestrel::Tamsel::Core;
namespace Text = Lumapak::Core::Text;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Processes::ManagedProcessRunner;

namespace {

// Lines as the task log keeps them: split at line feeds, a carriage return before one dropped,
// empty lines kept; nothing after a final line feed.
std::vector<std::string> OutputLines(std::string_view text) {
    std::vector<std::string> lines = Text::Split(text, '\n');
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    for (auto& line : lines) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    return lines;
}

} // namespace

std::vector<std::string> TamselCliHelper::UpgradeArguments() {
    return {"upgrade", "--include-unknown", "--output", "json"};
}

std::vector<std::string> TamselCliHelper::ListArguments() { return {"list", "--output", "json"}; }

std::vector<std::string> TamselCliHelper::SearchArguments(std::string_view query) {
    if (Lumapak::Core::Processes::HoldsControlCharacter(query)) {
        throw InvalidOperationError("Refusing to search the WinGet sources for a query that holds control characters.");
    }
    return {"search", "--query", std::string(query), "--output", "json"};
}

std::vector<std::string> TamselCliHelper::BrowseArguments(std::string_view sourceName) {
    if (!Lumapak::Core::Processes::IsOptionSafeIdentifier(sourceName, true)) {
        throw InvalidOperationError("Refusing to list the packages of the WinGet source \"" + std::string(sourceName) +
                                    "\": its name would be read as a command-line option.");
    }
    return {"search",   "--query", "", "--source", std::string(sourceName), "--count", std::to_string(BrowseCount),
            "--output", "json"};
}

std::vector<std::string> TamselCliHelper::SourceExportArguments() { return {"source", "export", "--output", "json"}; }

std::vector<std::string> TamselCliHelper::VersionsArguments(const std::vector<std::string>& selector) {
    std::vector<std::string> arguments{"show"};
    arguments.insert(arguments.end(), selector.begin(), selector.end());
    arguments.insert(arguments.end(), {"--versions", "--output", "json"});
    return arguments;
}

std::string TamselCliHelper::RunForOutput(const TamselCliRun& run, Logging::LoggableTaskType kind,
                                          const std::vector<std::string>& arguments) {
    // Held to the end of the run, released on every way out.
    const std::shared_ptr<void> lock = run.AcquireCliLock ? run.AcquireCliLock() : nullptr;

    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = run.ExecutablePath;
    info.ArgumentList = run.CallArguments;
    info.ArgumentList.insert(info.ArgumentList.end(), arguments.begin(), arguments.end());
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";

    const auto logger = run.TaskLogger ? run.TaskLogger->CreateNew(kind, process) : nullptr;
    if (Lumapak::Core::Security::IsAdministrator()) {
        const auto folder = Lumapak::Core::Data::AppPaths::RedirectTempToElevatedDirectory(info.Environment());
        if (logger) {
            logger->AddToStdErr(std::vector<std::string>{"[WARN] Redirecting %TEMP% folder to " + folder.string() +
                                                         ", since Lumapak was run as admin"});
        }
    }

    Lumapak::Core::Processes::ProcessRunResult result;
    try {
        result = ManagedProcessRunner::RunAsync(process, run.Budget, run.Token, run.OnStarted,
                                                ManagerClasses::PackageManager::ListingOutputLimit)
                     .Get();
    } catch (const std::exception& error) {
        Logger::Error("The core executable did not complete " + Text::Join(arguments, " ") + ": " + error.what(),
                      "RunJson");
        if (logger) {
            try {
                logger->AddToStdErr(std::vector<std::string>{error.what()});
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        throw;
    }
    if (logger) {
        logger->AddToStdOut(OutputLines(result.StandardOutput));
        logger->AddToStdErr(OutputLines(result.StandardError));
        logger->Close(result.ExitCode);
    }
    if (result.ExitCode != 0) {
        throw InvalidOperationError("Tamsel exited with code " + std::to_string(result.ExitCode) + ": " +
                                    std::string(Text::Trim(result.StandardError)));
    }
    if (result.OutputTruncated) {
        throw Lumapak::Core::InvalidDataError("The core executable's output exceeded its limit.");
    }
    return std::move(result.StandardOutput);
}

template <> CoreRecords::ListResponse TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadListResponse(json);
}
template <> CoreRecords::SearchResponse TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadSearchResponse(json);
}
template <> CoreRecords::VersionsResult TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadVersionsResult(json);
}
template <> TamselSourcesResponse TamselCliHelper::DeserializeJson(std::string_view json) {
    return TamselCliJsonContext::Default().ReadSourcesResponse(json);
}

bool TamselCliHelper::IsUpdate(const CoreRecords::ListMatch& match) {
    return match.AvailableVersion && !match.AvailableVersion->empty();
}

bool TamselCliHelper::IsListedSource(const TamselSourceRecord& source) {
    if (!source.Arg) {
        return false;
    }
    const auto address = Lumapak::Core::Net::Uri::TryCreate(*source.Arg, Lumapak::Core::Net::UriKind::Absolute);
    return address && address->IsAbsoluteUri();
}

std::string TamselCliHelper::VersionText(const CoreRecords::VersionKey& key) {
    std::string text = key.Version.value_or("");
    if (!CoreRecords::IsNullOrWhiteSpace(key.Channel)) {
        text += " [" + *key.Channel + "]";
    }
    return text;
}

std::vector<std::string> TamselCliHelper::GetResourceReferences(std::string_view reference,
                                                                std::string_view identityName) {
    constexpr std::string_view prefix = "ms-resource:";
    if (!Text::StartsWithIgnoreCase(reference, prefix)) {
        return {};
    }
    const std::string_view rest = reference.substr(prefix.size());
    const std::string root = "ms-resource://" + std::string(identityName);
    if (rest.starts_with("//")) {
        return {std::string(reference)};
    }
    if (rest.starts_with("/")) {
        return {root + std::string(rest)};
    }
    return {root + "/Resources/" + std::string(rest), root + "/" + std::string(rest)};
}

} // namespace Lumapak::PackageEngine::WinGet
