// StateStore::DiagnosticPreview: the text the diagnostics export shows for review.
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/SystemDescription.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <vector>

namespace VKZ::UpdateManager::Core {

// Copies what it needs from the state, builds the lines, joins them and only then redacts the
// whole text, so history and session log get the same treatment as the header.
std::string StateStore::DiagnosticPreview(WorkspaceStateMonitor& state, bool includeHistory, bool includeSessionLog) {
    std::optional<DateTimeOffset> lastCheck;
    std::size_t environmentCount = 0;
    std::vector<HistoryEntry> history;
    {
        // The lock is held for this block only; formatting and the system queries below run
        // without it. The history is copied only when it is wanted.
        auto access = state.Lock();
        lastCheck = access->LastCheck;
        environmentCount = access->Environments.size();
        if (includeHistory) {
            history = access->History;
        }
    }
    std::vector<std::string> lines;
    lines.emplace_back("VKZ Update Manager – Diagnosevorschau");
    lines.push_back("Zeit: " +
                    DateTimeOffset::Local(Lumapak::Core::Runtime::Clock::Current().UtcNow()).ToRoundTripString());
    lines.push_back("Betriebssystem: " + Lumapak::Platform::OsDescription());
    lines.push_back("Architektur: " + Lumapak::Platform::ProcessArchitectureName());
    lines.push_back("Letzte Prüfung: " + (lastCheck ? lastCheck->ToRoundTripString() : std::string()));
    lines.push_back("Ausgewählte Umgebungen: " + std::to_string(environmentCount));
    for (const auto& entry : history) {
        // The log follows its heading after a plain "\n" inside one element, while the elements
        // are joined with "\r\n".
        lines.push_back(entry.Time.ToRoundTripString() + " " + entry.PackageId + " " + entry.Status + "\n" + entry.Log);
    }
    if (includeSessionLog) {
        for (const auto& logEntry : Lumapak::Core::Logging::Logger::GetLogs()) {
            lines.push_back(logEntry.Content);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += "\r\n";
        }
        text += lines[i];
    }
    text = Lumapak::Core::Logging::Logger::Redact(text);
    // The profile folder has to be replaced before the user name. With the user "me", replacing
    // the name first would turn "C:\Users\me" into "C:\Users\<Benutzer>", and the profile path
    // would no longer be found.
    const auto profile =
        Lumapak::Platform::PathToUtf8(Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::UserProfile));
    if (!profile.empty()) {
        text = Lumapak::Core::Text::ReplaceAllIgnoreCase(text, profile, "<Benutzerprofil>");
    }
    const auto user = Lumapak::Platform::UserName();
    // An empty name gives nothing to search for, so the step is skipped.
    if (!user.empty()) {
        text = Lumapak::Core::Text::ReplaceAllIgnoreCase(text, user, "<Benutzer>");
    }
    return text;
}

} // namespace VKZ::UpdateManager::Core
