/*
 * Describes where and for whom a package is installed as six optional texts, and supplies the path
 * normalisation, printing and hashing that go with them. Paths of Windows form are normalised by
 * hand so that the result does not depend on the host; other paths go through the filesystem
 * library. The constructor stores its values as given, so a caller that wants canonical paths must
 * call CanonicalPath beforehand.
 */
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Text/Strings.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::Packages {

namespace CoreText = Core::Text;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:..." or "\\server\share...": paths the Windows program would have stored; they keep Windows
// rules here too, so identities built from them agree on both platforms.
bool IsWindowsForm(std::string_view path) {
    if (path.size() >= 2 && CoreText::IsAsciiLetter(path[0]) && path[1] == ':') {
        return true;
    }
    return path.size() >= 2 && path[0] == '\\' && IsSeparator(path[1]);
}

// Either separator, "." dropped, ".." removes the previous segment but never the root (the drive,
// or the server and share of a UNC path).
std::string WindowsFullPath(std::string_view path) {
    std::string root;
    std::string_view rest;
    std::size_t protectedSegments = 0;
    // Reads the second character without a length check; IsWindowsForm has already made sure of
    // two characters.
    if (path[1] == ':') {
        // The root always gets a separator, so "C:a" and "C:\a" both become "C:\a".
        root = std::string(path.substr(0, 2)) + "\\";
        rest = path.substr(2);
    } else {
        root = "\\\\";
        rest = path.substr(2);
        // Server and share are collected as ordinary segments but may not be popped:
        // "\\srv\share\..\x" gives "\\srv\share\x".
        protectedSegments = 2;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::string_view segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (segments.size() > protectedSegments) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
    return root + CoreText::Join(segments, "\\");
}

// A relative path is resolved against the current directory, so its result depends on where the
// process runs. If that fails, the path is only normalised as given.
std::string PlatformFullPath(std::string_view path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(Platform::PathFromUtf8(path), error);
    if (error) {
        full = Platform::PathFromUtf8(path);
    }
    return Platform::PathToUtf8(full.lexically_normal());
}

void AppendMember(std::string& out, std::string_view name, const InstallationContext::Text& value) {
    out += name;
    out += " = ";
    if (value) {
        out += *value;
    }
}

} // namespace

InstallationContext::InstallationContext(Text scope, Text principal, Text interpreterPath, Text projectPath,
                                         Text manifestPath, Text architecture)
    : scope_(std::move(scope)), principal_(std::move(principal)), interpreterPath_(std::move(interpreterPath)),
      projectPath_(std::move(projectPath)), manifestPath_(std::move(manifestPath)),
      architecture_(std::move(architecture)) {}

const InstallationContext& InstallationContext::Default() {
    // The fields are empty strings rather than nullopt. ToString prints both alike, but the hash
    // treats them differently.
    static const InstallationContext instance("", "", "", "", "", "");
    return instance;
}

std::string InstallationContext::CanonicalPath(const Text& path) {
    if (!path || path->empty()) {
        return {};
    }
    std::string full = IsWindowsForm(*path) ? WindowsFullPath(*path) : PlatformFullPath(*path);
    // Trailing separators go and case is folded, so "C:/proj/" and "c:\Proj" both yield "C:\PROJ".
    // A drive root loses its separator too and becomes "C:".
    while (!full.empty() && IsSeparator(full.back())) {
        full.pop_back();
    }
    return CoreText::ToUpperInvariant(full);
}

std::string InstallationContext::ToString() const {
    std::string out = "InstallationContext { ";
    AppendMember(out, "Scope", scope_);
    AppendMember(out, ", Principal", principal_);
    AppendMember(out, ", InterpreterPath", interpreterPath_);
    AppendMember(out, ", ProjectPath", projectPath_);
    AppendMember(out, ", ManifestPath", manifestPath_);
    AppendMember(out, ", Architecture", architecture_);
    out += " }";
    return out;
}

} // namespace Lumapak::PackageEngine::Packages

std::size_t std::hash<Lumapak::PackageEngine::Packages::InstallationContext>::operator()(
    const Lumapak::PackageEngine::Packages::InstallationContext& context) const noexcept {
    std::size_t seed = 0x2f6c1d3bU; // stands for the type
    const auto mix = [&seed](const std::optional<std::string>& value) {
        // An absent value contributes a fixed number, while an empty string contributes its own
        // hash.
        const std::size_t h = value ? std::hash<std::string>{}(*value) : 0x9e3779b9U;
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    // Each step shifts the seed built so far, so the order matters: the same text as scope or as
    // principal normally leads to different hashes.
    mix(context.Scope());
    mix(context.Principal());
    mix(context.InterpreterPath());
    mix(context.ProjectPath());
    mix(context.ManifestPath());
    mix(context.Architecture());
    return seed;
}
