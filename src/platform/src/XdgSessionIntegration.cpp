// The log-in entry and the URL scheme's handler in the desktop's XDG files (Linux).

#include "Lumapak/Platform/SessionIntegration.h"

#include "Lumapak/Platform/DesktopEntry.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"

#include <system_error>

namespace Lumapak::Platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDesktopGroup = "Desktop Entry";
constexpr std::string_view kDefaultsGroup = "Default Applications";

std::vector<fs::path> PathListFromEnvironment(const char* name, std::vector<fs::path> fallback) {
    const auto value = GetEnvironmentVariable(name);
    if (!value || value->empty()) {
        return fallback;
    }
    std::vector<fs::path> out;
    std::string_view rest = *value;
    while (true) {
        const auto colon = rest.find(':');
        const fs::path item(rest.substr(0, colon));
        if (item.is_absolute()) {
            out.push_back(item);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return out;
}

// The file's text; none when it or a folder above it is missing. Other failures raise.
std::optional<std::string> ReadIfPresent(const fs::path& file) {
    std::string content;
    const std::error_code error = ReadWholeFile(file, content);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return std::nullopt;
    }
    if (error) {
        throw std::system_error(error, PathToUtf8(file));
    }
    return content;
}

std::optional<DesktopEntryFile> ReadEntryFile(const fs::path& file) {
    const auto text = ReadIfPresent(file);
    return text ? DesktopEntryFile::Parse(*text) : std::nullopt;
}

// A desktop file ID names a file in an applications folder, never a path.
bool PlainDesktopFileId(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

} // namespace

// ---- The XDG form ----

XdgFolders XdgFolders::FromEnvironment() {
    const fs::path home = GetKnownFolder(KnownFolder::UserProfile);
    XdgFolders folders;
    folders.ConfigHome =
        AbsolutePathFromEnvironment("XDG_CONFIG_HOME").value_or(home.empty() ? fs::path() : home / ".config");
    folders.ConfigDirs = PathListFromEnvironment("XDG_CONFIG_DIRS", {"/etc/xdg"});
    folders.DataHome =
        AbsolutePathFromEnvironment("XDG_DATA_HOME").value_or(home.empty() ? fs::path() : home / ".local" / "share");
    folders.DataDirs = PathListFromEnvironment("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
    return folders;
}

std::vector<fs::path> XdgFolders::MimeAppsLists() const {
    std::vector<fs::path> out;
    if (!ConfigHome.empty()) {
        out.push_back(ConfigHome / "mimeapps.list");
    }
    for (const fs::path& dir : ConfigDirs) {
        out.push_back(dir / "mimeapps.list");
    }
    for (const fs::path& folder : ApplicationFolders()) {
        out.push_back(folder / "mimeapps.list");
    }
    return out;
}

std::vector<fs::path> XdgFolders::ApplicationFolders() const {
    std::vector<fs::path> out;
    if (!DataHome.empty()) {
        out.push_back(DataHome / "applications");
    }
    for (const fs::path& dir : DataDirs) {
        out.push_back(dir / "applications");
    }
    return out;
}

std::string XdgSessionIntegration::QuoteExecArgument(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        } else if (c == '%') {
            out += '%';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> XdgSessionIntegration::SchemeCommand(std::string_view scheme) const {
    const XdgFolders folders = XdgFolders::FromEnvironment();
    const std::string type = "x-scheme-handler/" + std::string(scheme);
    for (const fs::path& list : folders.MimeAppsLists()) {
        const auto file = ReadEntryFile(list);
        const auto ids = file ? file->List(kDefaultsGroup, type) : std::nullopt;
        if (!ids || ids->empty()) {
            continue;
        }
        // This list decides; its first ID that is installed is the handler.
        for (const std::string& id : *ids) {
            if (!PlainDesktopFileId(id)) {
                continue;
            }
            for (const fs::path& folder : folders.ApplicationFolders()) {
                if (const auto entry = ReadEntryFile(folder / id)) {
                    return entry->Value(kDesktopGroup, "Exec");
                }
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> XdgSessionIntegration::SchemeCommandsFor(const std::string& executable) const {
    const std::string quoted = QuoteExecArgument(executable);
    return {quoted + " %u", quoted + " %U"};
}

namespace {

// ConfigHome/autostart/<name>.desktop; raises when no config home is known (no home folder).
fs::path AutostartFile(std::string_view name) {
    const fs::path home = XdgFolders::FromEnvironment().ConfigHome;
    if (home.empty()) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "XDG_CONFIG_HOME");
    }
    return home / "autostart" / (std::string(name) + ".desktop");
}

} // namespace

void XdgSessionIntegration::SetAutostartEntry(std::string_view name, const std::string& executable,
                                              std::string_view arguments) {
    const fs::path file = AutostartFile(name);
    const fs::path folder = file.parent_path();
    if (const std::error_code error = CreatePrivateFolders(folder)) {
        throw std::system_error(error, PathToUtf8(folder));
    }
    DesktopEntryFile entry;
    const std::string group(kDesktopGroup);
    entry.Set(group, "Type", "Application");
    entry.Set(group, "Name", std::string(name));
    entry.Set(group, "Exec", QuoteExecArgument(executable) + " " + std::string(arguments));
    if (const std::error_code error = WriteFileAtomically(file, entry.Text())) {
        throw std::system_error(error, PathToUtf8(file));
    }
}

void XdgSessionIntegration::RemoveAutostartEntry(std::string_view name) {
    const fs::path file = AutostartFile(name);
    std::error_code error;
    fs::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        throw std::system_error(error, PathToUtf8(file));
    }
}

} // namespace Lumapak::Platform
