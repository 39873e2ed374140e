/*
 * Keeps the workspace state in one JSON file. Load reads the whole file and passes the text to
 * DeserializeState, which parses and converts it and accepts schema version 1 alone; a file that
 * does not exist gives a default state. SaveAsync goes the other way on a task: it redacts the
 * history logs and serializes under the state's lock, then writes once that lock is released.
 * Saves of one store run one at a time through writeGate_.
 */
#include "VKZ/UpdateManager/Core/StateStore.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/FileSystem.h"
#include "src/StateJson.h"

#include <system_error>

namespace VKZ::UpdateManager::Core {

namespace fs = std::filesystem;
using Lumapak::Core::FileError;
using Lumapak::Core::InvalidDataError;

namespace StateJson {

boost::json::value Parse(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = 64;
    return Lumapak::Core::Json::ParseJson(text, options);
}

std::string Write(const boost::json::value& value) { return Lumapak::Core::Json::JsonWriter::WriteIndented(value); }

} // namespace StateJson

namespace {

// The JSON reader's failures (all InvalidDataError) become StateFileError, so that only the file's
// own checks are exactly invalid data.
template <class Read> auto ReadingStateFile(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const InvalidDataError& error) {
        std::throw_with_nested(StateFileError(error.what()));
    }
}

} // namespace

// statePath_ is built from directory_, so directory_ must stay declared before it. Making the path
// absolute keeps the store on the same folder if the process later changes its working directory.
StateStore::StateStore(const fs::path& directory)
    : directory_(fs::absolute(directory)), statePath_(directory_ / StateFileName),
      writeGate_(std::make_shared<Lumapak::Core::Runtime::Gate>(1)) {}

std::string StateStore::SerializeState(const WorkspaceState& state) {
    return StateJson::Write(Lumapak::Core::Json::ToJson(state));
}

WorkspaceState StateStore::DeserializeState(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.starts_with(bom)) {
        text.remove_prefix(bom.size());
    }
    const auto document = ReadingStateFile([&] { return StateJson::Parse(text); });
    // A file holding just the JSON literal null parses without error, so it has to be refused
    // before the conversion.
    if (document.is_null()) {
        throw InvalidDataError("Die Einstellungsdatei ist leer.");
    }
    auto state = ReadingStateFile([&] { return Lumapak::Core::Json::FromJson<WorkspaceState>(document); });
    if (state.SchemaVersion != 1) {
        throw InvalidDataError("Unbekannte Einstellungs-Schemaversion. Die Datei wurde nicht verändert.");
    }
    return state;
}

WorkspaceState StateStore::Load() const {
    std::error_code error;
    // A missing file returns false with error clear, while a path that cannot be examined returns
    // false with error set; without this distinction an unreadable state would load as a fresh
    // one.
    if (!fs::exists(statePath_, error)) {
        if (error) {
            throw FileError("Die Einstellungsdatei kann nicht gelesen werden (" + error.message() + ")", statePath_);
        }
        return WorkspaceState{};
    }
    std::string text;
    if (auto readError = Lumapak::Platform::ReadWholeFile(statePath_, text)) {
        throw FileError("Die Einstellungsdatei kann nicht gelesen werden (" + readError.message() + ")", statePath_);
    }
    return DeserializeState(text);
}

Lumapak::Core::Runtime::Task<void> StateStore::SaveAsync(std::shared_ptr<WorkspaceStateMonitor> state) {
    // A null state throws straight to the caller, not through the returned task.
    if (!state) {
        throw Lumapak::Core::ArgumentError("SaveAsync needs a state.");
    }
    // The task copies the gate pointer and the paths instead of capturing this, so it may outlive
    // the store.
    return Lumapak::Core::Runtime::Run([gate = writeGate_, directory = directory_, path = statePath_,
                                        state = std::move(state)] {
        // Taken before the state is read, so a save that waited serializes the state as it is
        // then, and an older text cannot overwrite a newer one.
        auto lease = gate->Lease();
        if (const auto error = Lumapak::Platform::CreatePrivateFolders(directory)) {
            throw FileError("Der Arbeitsbereichsordner kann nicht angelegt werden (" + error.message() + ")",
                            directory);
        }
        std::string text;
        {
            auto access = state->Lock();
            // This changes the live entries too, not just the text being written.
            for (auto& entry : access->History) {
                entry = entry.WithLog(Lumapak::Core::Logging::Logger::Redact(entry.Log));
            }
            text = SerializeState(*access);
        }
        if (auto writeError = Lumapak::Platform::WriteFileAtomically(path, text)) {
            throw FileError("Die Einstellungsdatei kann nicht gespeichert werden (" + writeError.message() + ")", path);
        }
    });
}

const std::set<std::string, std::less<>>& StateStore::KnownManagerIds() {
    static const std::set<std::string, std::less<>> ids{"winget", "chocolatey",  "scoop", "npm",
                                                        "pip",    "dotnet-tool", "winps", "pwsh"};
    return ids;
}

} // namespace VKZ::UpdateManager::Core
