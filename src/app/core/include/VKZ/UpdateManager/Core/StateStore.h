#pragma once
// Keeps a workspace's state in "workspace.v1.json" in the workspace folder: loaded once, rewritten
// whole and atomically after every change, one save at a time. Also the reader and writer of
// software profiles and the builder of the diagnostics preview, which need no store.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Gate.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Core/SoftwareProfile.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Core/WorkspaceStateMonitor.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Core {

// A state file that is no JSON document of the state's shape: malformed or truncated text, an
// unknown member, a value of the wrong type. Derived from InvalidDataError, so that it is caught as
// such; the command model counts it among the other failures (exit code 4), apart from the file's
// own two checks, which raise exactly an InvalidDataError. The reader's own failure is nested in it.
class StateFileError : public Lumapak::Core::InvalidDataError {
public:
    using InvalidDataError::InvalidDataError;
    const char* TypeName() const noexcept override { return "StateFileError"; }
};

class StateStore {
public:
    static constexpr std::string_view StateFileName = "workspace.v1.json";

    // Keeps the folder as a full path. No file access.
    explicit StateStore(const std::filesystem::path& directory);

    const std::filesystem::path& Directory() const noexcept { return directory_; }
    // The folder joined with StateFileName.
    const std::filesystem::path& StatePath() const noexcept { return statePath_; }

    // The stored state; the defaults when no file exists (nothing is created then). Raises
    // StateFileError for malformed JSON, an unknown member or a wrong type, exactly InvalidDataError
    // for the file's own checks ("Die Einstellungsdatei ist leer." for a document that is null,
    // "Unbekannte Einstellungs-Schemaversion. Die Datei wurde nicht verändert." for a schema other
    // than 1) and FileError when the file cannot be read. A null inside a collection (a dictionary
    // value, a list or set element) reads as absent: that entry is left out. The file is never changed.
    WorkspaceState Load() const;

    // Waits for the write gate, replaces every history entry's log by its redaction (in the live
    // state too), serialises the state under its lock and writes it over the file atomically, so the
    // file holds either the old or the new document. Creates the folder when missing. The task fails
    // with FileError when writing fails; the file then keeps its old content. Saves of one store run
    // one after the other, each writing the state current at its turn.
    Lumapak::Core::Runtime::Task<void> SaveAsync(std::shared_ptr<WorkspaceStateMonitor> state);

    // The state file's text: two-space indent, CR LF, every member in order with nulls written, no
    // final line break, escaped as the Windows runtime's JSON writer does by default.
    static std::string SerializeState(const WorkspaceState& state);
    // Reads the state file's text (a leading byte-order mark is skipped) with the checks of Load.
    static WorkspaceState DeserializeState(std::string_view text);

    // The diagnostics preview: the header lines, optionally the history with its logs and the
    // session log, joined with CR LF, redacted, with the profile folder and the account name masked.
    static std::string DiagnosticPreview(WorkspaceStateMonitor& state, bool includeHistory, bool includeSessionLog);

    // The validated profile of a profile file's text. Raises InvalidDataError naming the broken
    // rule, or the JSON reader's error for malformed text.
    static SoftwareProfile ImportProfile(std::string_view text);
    // The profile's file text, after the same validation of exactly that text.
    static std::string ExportProfile(const SoftwareProfile& profile);

    // "winget", "chocolatey", "scoop", "npm", "pip", "dotnet-tool", "winps", "pwsh" (case-sensitive).
    static const std::set<std::string, std::less<>>& KnownManagerIds();

private:
    std::filesystem::path directory_;
    std::filesystem::path statePath_;
    std::shared_ptr<Lumapak::Core::Runtime::Gate> writeGate_;
};

} // namespace VKZ::UpdateManager::Core
