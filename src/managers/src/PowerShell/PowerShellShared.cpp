/*
 * Runs a PowerShell command to its end with optional task logging, recognises output that asks for
 * elevation, and turns a printed repository table into source objects. Prepare configures a
 * process without starting it; Run creates the log entry for it, waits for the outcome and records
 * that outcome before returning or rethrowing. Reading the table is independent of both: it takes
 * lines already split, and the first line with text fixes the columns by which the later ones are
 * cut.
 */
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerTable.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRepositoryTable.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRunner.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"

namespace Lumapak::PackageEngine::PowerShell {

namespace {

namespace Text = Core::Text;
using Core::Logging::Logger;

} // namespace

std::shared_ptr<Platform::Process> PowerShellRunner::Prepare(const std::filesystem::path& executable,
                                                             std::vector<std::string> items) {
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = executable;
    info.ArgumentList = std::move(items);
    // A fixed folder makes the run independent of this program's own current directory.
    info.WorkingDirectory = Platform::GetKnownFolder(Platform::KnownFolder::UserProfile);
    // The streams redirected below need a process started directly, not through the shell.
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    return process;
}

// Blocks until the run ends. A nonzero exit code is handed back in the result, not turned into an
// exception here; without a task type nothing is written to a task log.
Core::Processes::ProcessRunResult PowerShellRunner::Run(ManagerClasses::PackageManager& manager,
                                                        const std::filesystem::path& executable,
                                                        const std::vector<std::string>& items,
                                                        std::optional<Logging::LoggableTaskType> type,
                                                        std::chrono::nanoseconds timeout) {
    const auto process = Prepare(executable, items);
    // Created before the run starts, so that a run which throws still has a log entry to record
    // the error in.
    const auto logger = type ? manager.TaskLogger()->CreateNew(*type, process) : nullptr;
    try {
        auto result = Core::Processes::ManagedProcessRunner::RunAsync(
                          process, timeout, {}, nullptr, ManagerClasses::PackageManager::ListingOutputLimit)
                          .Get();
        // Both streams go in before the entry is closed with the exit code.
        if (logger) {
            logger->AddToStdOut(Text::SplitOutputLines(result.StandardOutput));
            logger->AddToStdErr(Text::SplitOutputLines(result.StandardError));
            logger->Close(result.ExitCode);
        }
        return result;
    } catch (const std::exception& error) {
        Logger::Error(manager.Name() + " run " + Text::Join(items, " ") + " did not complete", "Run");
        Logger::Error(error, "Run");
        if (logger) {
            try {
                logger->AddToStdErr(std::string_view(error.what()));
                // There is no result to take an exit code from on this path, so -1 stands in for
                // it.
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        // The inner handler has ended by now, so this rethrows the run's own exception with its
        // original type.
        throw;
    }
}

// Looks for two spellings because neither contains the other, so a search for one would miss the
// other.
bool PowerShellRunner::AsksForAdministrator(std::string_view output) {
    return output.find("AdminPrivilegesAreRequired") != std::string_view::npos ||
           output.find("AdminPrivilegeRequired") != std::string_view::npos;
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> PowerShellRepositoryTable::Read(
    const std::vector<std::string>& lines, Interfaces::IPackageManager& manager) {
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    // Empty until the first line with text has been read, which tells "no columns known yet" apart
    // from any result of reading them.
    std::optional<std::vector<std::size_t>> starts;
    for (const auto& line : lines) {
        // Without this a blank line ahead of the table would be taken for the one that sets the
        // columns.
        if (Text::Trim(line).empty()) {
            continue;
        }
        if (!starts) {
            starts = Managers::ManagerTable::ReadColumnStarts(line);
            continue;
        }
        const auto name = Managers::ManagerTable::ReadColumn(line, *starts, 0);
        const auto location = Managers::ManagerTable::ReadColumn(line, *starts, 1);
        // A row lacking either value is dropped silently, whereas a location that cannot be parsed
        // is logged below.
        if (name.empty() || location.empty()) {
            continue;
        }
        const auto uri = Core::Net::Uri::TryCreate(location, Core::Net::UriKind::Absolute);
        if (uri && uri->IsAbsoluteUri()) {
            // Parsing only checks the location; the source is given the text as it was printed.
            sources.push_back(std::make_shared<Managers::ManagerSource>(manager, name, location));
        } else {
            Logger::Warn("Could not read the location \"" + location + "\" of the " + manager.Name() + " repository " +
                             name,
                         "ParseSources");
        }
    }
    return sources;
}

} // namespace Lumapak::PackageEngine::PowerShell
