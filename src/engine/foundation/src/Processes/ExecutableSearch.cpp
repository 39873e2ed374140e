#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/SearchPath.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::Core::Processes {

namespace {

using Logging::Logger;

std::string Resolve(const std::optional<Platform::StoredPathValue>& value) {
    if (!value) {
        return {};
    }
    return value->Expandable ? Environment::PersistedEnvironment::Expand(value->Raw, Platform::GetProcessVariable)
                             : value->Raw;
}

// Trim white space; when the text then begins or ends with a double quote, strip the double
// quotes from both ends.
std::string NormaliseFolder(std::string_view entry) {
    std::string_view folder = Text::Trim(entry);
    if (!folder.empty() && (folder.front() == '"' || folder.back() == '"')) {
        const auto first = folder.find_first_not_of('"');
        folder = first == std::string_view::npos ? std::string_view{}
                                                 : folder.substr(first, folder.find_last_not_of('"') - first + 1);
    }
    return std::string(folder);
}

// A dot followed by at least one character in the name.
bool HasExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot + 1 < name.size();
}

class Search {
public:
    explicit Search(std::string_view fileName) {
        if (HasExtension(fileName)) {
            candidates_.emplace_back(fileName);
        } else {
            for (const auto& extension : ExecutableExtensions()) {
                candidates_.push_back(std::string(fileName) + extension);
            }
        }
    }

    void SearchFolder(const fs::path& folder) {
        std::optional<std::vector<std::string>> names;
        for (const auto& candidate : candidates_) {
            if (auto match = FindFile(folder, candidate, names)) {
                Add(Platform::PathToUtf8(*match));
            }
        }
    }

    std::vector<std::string> TakeResults() { return std::move(results_); }

private:
    // The file named `candidate` in `folder`, compared ignoring case; the folder is listed at
    // most once per search, and only when an exact name misses.
    static std::optional<fs::path> FindFile(const fs::path& folder, const std::string& candidate,
                                            std::optional<std::vector<std::string>>& names) {
        std::error_code error;
        fs::path exact = folder / Platform::PathFromUtf8(candidate);
        if (fs::is_regular_file(exact, error)) {
            return exact;
        }
        if (!names) {
            names.emplace();
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                std::error_code typeError;
                if (it->is_regular_file(typeError)) {
                    names->push_back(Platform::PathToUtf8(it->path().filename()));
                }
            }
            std::sort(names->begin(), names->end(),
                      [](const std::string& a, const std::string& b) { return Text::CompareOrdinal(a, b) < 0; });
        }
        const auto found = std::find_if(names->begin(), names->end(),
                                        [&](const std::string& n) { return Text::EqualsIgnoreCase(n, candidate); });
        if (found == names->end()) {
            return std::nullopt;
        }
        return folder / Platform::PathFromUtf8(*found);
    }

    void Add(std::string path) {
        const bool known = std::any_of(results_.begin(), results_.end(),
                                       [&](const std::string& r) { return Text::EqualsIgnoreCase(r, path); });
        if (!known) {
            results_.push_back(std::move(path));
        }
    }

    std::vector<std::string> candidates_;
    std::vector<std::string> results_;
};

} // namespace

std::vector<std::string> ExecutableExtensions() {
    const std::string pathExt = Platform::GetProcessVariable("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    std::vector<std::string> extensions;
    for (const auto& part : Text::Split(pathExt, ';')) {
        std::string extension(Text::Trim(part));
        if (extension.empty()) {
            continue;
        }
        if (extension.front() != '.') {
            extension.insert(extension.begin(), '.');
        }
        const bool duplicate = std::any_of(extensions.begin(), extensions.end(),
                                           [&](const std::string& e) { return Text::EqualsIgnoreCase(e, extension); });
        if (!duplicate) {
            extensions.push_back(std::move(extension));
        }
    }
    if (extensions.empty()) {
        extensions = {".COM", ".EXE", ".BAT", ".CMD"};
    }
    return extensions;
}

std::string BuildSearchPath() {
    const auto stored = Platform::ReadStoredSearchPaths();
    // Machine folders come first: a folder that any user process can write to must not shadow
    // the programs the machine's administrator installed.
    std::string path = Resolve(stored.Machine) + ";" + Resolve(stored.User) + ";" + Platform::ProcessSearchPath();
    path = Text::ReplaceAll(path, ";;", ";");
    const auto first = path.find_first_not_of(';');
    if (first == std::string::npos) {
        return {};
    }
    return path.substr(first, path.find_last_not_of(';') - first + 1);
}

std::vector<std::string> WhichMultiple(std::string_view commandText) {
    std::string command;
    std::copy_if(commandText.begin(), commandText.end(), std::back_inserter(command),
                 [](char c) { return c != ';' && c != '&'; });
    command = std::string(Text::Trim(command));
    Logger::Debug("Begin \"which\" search for command " + command);

    std::vector<std::string> results;
    if (!command.empty()) {
        if (Platform::IsPathRooted(command) || command.find_first_of("\\/") != std::string::npos) {
            // The system splits off the folder, so that a drive-relative "C:tool" on Windows is
            // looked for in the current folder of drive C.
            const fs::path given = Platform::ToFileSystemPath(command);
            const std::string fileName = Platform::PathToUtf8(given.filename());
            std::error_code error;
            const fs::path folder = fs::absolute(given.parent_path(), error);
            if (!error && !fileName.empty()) {
                Search search(fileName);
                search.SearchFolder(folder);
                results = search.TakeResults();
            }
        } else {
            Search search(command);
            for (const auto& entry : Text::Split(BuildSearchPath(), ';')) {
                const std::string folder = NormaliseFolder(entry);
                if (Platform::IsFullyQualifiedPath(folder)) {
                    search.SearchFolder(Platform::ToFileSystemPath(folder));
                }
            }
            results = search.TakeResults();
        }
    }

    if (!results.empty()) {
        Logger::Debug("Command " + command + " was found on " + results.front() + " (with " +
                      std::to_string(results.size() - 1) + " more occurrences)");
    } else {
        Logger::Add("Command " + command + " was not found on the system", Logging::LevelNotice);
    }
    return results;
}

std::pair<bool, std::string> Which(std::string_view command) {
    auto matches = WhichMultiple(command);
    if (matches.empty()) {
        return {false, std::string()};
    }
    return {true, std::move(matches.front())};
}

Runtime::Task<std::pair<bool, std::string>> WhichAsync(std::string command) {
    return Runtime::Run([command = std::move(command)] { return Which(command); });
}

} // namespace Lumapak::Core::Processes
