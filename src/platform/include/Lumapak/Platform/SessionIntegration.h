#pragma once
// The entries of the user's session that a desktop program ties itself in with: the one that starts
// it at log-in and the command a URL scheme opens. Two forms: the registry's (the current user's Run
// key and Classes key) and the desktop's on Linux (an XDG autostart entry, the handler that
// mimeapps.list names for the scheme). The process uses its system's form (the registry's on
// Windows, the XDG files' on Linux) unless a ScopedSessionIntegrationOverride names another. A call
// the system refuses raises std::system_error.

#include "Lumapak/Platform/Registry.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {

enum class SessionKind {
    // Entries in the registry; notifications need an identity registered there.
    Registry,
    // Entries in the desktop's XDG files; each notification names its program's desktop entry.
    Xdg,
};

class ISessionIntegration {
public:
    virtual ~ISessionIntegration() = default;
    virtual SessionKind Kind() const = 0;
    // The command line the current user's handler of the URL `scheme` runs, as stored; none when no
    // handler is set (or its entry cannot be read as one).
    virtual std::optional<std::string> SchemeCommand(std::string_view scheme) const = 0;
    // The command lines by which a handler runs `executable` (a full path) with the address as its
    // one argument; callers compare SchemeCommand with them (letter case aside, as they see fit).
    virtual std::vector<std::string> SchemeCommandsFor(const std::string& executable) const = 0;
    // Writes the log-in entry `name` that starts `executable` (a full path) with `arguments`,
    // replacing an entry of that name.
    virtual void SetAutostartEntry(std::string_view name, const std::string& executable,
                                   std::string_view arguments) = 0;
    // Removes the log-in entry `name`; a missing one is no failure.
    virtual void RemoveAutostartEntry(std::string_view name) = 0;
};

// The registry form, over CurrentRegistry() at each call: the Run value `name` holds the quoted
// executable and the arguments; the scheme's handler is the default value of its
// "shell\open\command" key under Software\Classes, running the quoted executable with "%1"
// quoted.
class RegistrySessionIntegration final : public ISessionIntegration {
public:
    static constexpr std::string_view RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Software\Classes\<scheme>\shell\open\command.
    static std::string SchemeCommandKey(std::string_view scheme);

    SessionKind Kind() const override { return SessionKind::Registry; }
    std::optional<std::string> SchemeCommand(std::string_view scheme) const override;
    std::vector<std::string> SchemeCommandsFor(const std::string& executable) const override;
    void SetAutostartEntry(std::string_view name, const std::string& executable, std::string_view arguments) override;
    void RemoveAutostartEntry(std::string_view name) override;
};

// The XDG base folders as the environment names them at the time of the call: a variable that is
// unset or empty takes its default, and relative paths in it are ignored.
struct XdgFolders {
    std::filesystem::path ConfigHome; // XDG_CONFIG_HOME, else HOME/.config
    std::vector<std::filesystem::path> ConfigDirs; // XDG_CONFIG_DIRS, else /etc/xdg
    std::filesystem::path DataHome; // XDG_DATA_HOME, else HOME/.local/share
    std::vector<std::filesystem::path> DataDirs; // XDG_DATA_DIRS, else /usr/local/share and /usr/share

    static XdgFolders FromEnvironment();
    // The mimeapps.list files in the order they are asked: config home, config dirs, data home's
    // and data dirs' "applications" folders.
    std::vector<std::filesystem::path> MimeAppsLists() const;
    // The "applications" folders a desktop file ID is looked up in: data home's, then data dirs'.
    std::vector<std::filesystem::path> ApplicationFolders() const;
};

// The Linux form. The autostart entry is the desktop entry "<name>.desktop" in ConfigHome/autostart,
// written through WriteFileAtomically, whose Exec is the quoted executable and the arguments. The
// scheme's handler is the first desktop file ID that the first mimeapps.list with one names in
// [Default Applications] for "x-scheme-handler/<scheme>" and that is found in the application
// folders, and its command the file's Exec: the quoted executable followed by %u or %U.
class XdgSessionIntegration final : public ISessionIntegration {
public:
    // The Exec form of one argument: in double quotes, with ", `, $ and \ escaped by a backslash and
    // % doubled, so the desktop runs it as this one argument unchanged.
    static std::string QuoteExecArgument(std::string_view argument);

    SessionKind Kind() const override { return SessionKind::Xdg; }
    std::optional<std::string> SchemeCommand(std::string_view scheme) const override;
    std::vector<std::string> SchemeCommandsFor(const std::string& executable) const override;
    void SetAutostartEntry(std::string_view name, const std::string& executable, std::string_view arguments) override;
    void RemoveAutostartEntry(std::string_view name) override;
};

// The form the process uses: the innermost ScopedSessionIntegrationOverride's, else its system's.
std::shared_ptr<ISessionIntegration> CurrentSessionIntegration();

// Makes `integration` the process's for the object's lifetime (tests). Overrides nest; each must end
// on the thread that made it, innermost first.
class ScopedSessionIntegrationOverride {
public:
    explicit ScopedSessionIntegrationOverride(std::shared_ptr<ISessionIntegration> integration);
    ~ScopedSessionIntegrationOverride();
    ScopedSessionIntegrationOverride(const ScopedSessionIntegrationOverride&) = delete;
    ScopedSessionIntegrationOverride& operator=(const ScopedSessionIntegrationOverride&) = delete;

private:
    std::shared_ptr<ISessionIntegration> previous_;
};

} // namespace Lumapak::Platform
