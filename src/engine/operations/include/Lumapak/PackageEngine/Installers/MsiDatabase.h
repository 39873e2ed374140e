#pragma once
// Reads a Windows Installer package (.msi) read-only: its Property table, the Template of its
// summary information, optionally its product icon, and whether it needs files from beside it.
// It never installs, changes or caches anything. Only fixed queries run; names taken from the
// package are bound as parameters.

#include "Lumapak/PackageEngine/Installers/MsiApi.h"
#include "Lumapak/PackageEngine/Installers/MsiInfo.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Installers {

class MsiDatabase {
public:
    // Properties kept; later rows are read and dropped.
    static constexpr std::size_t MaxProperties = 10000;
    // Values kept from a first-column query.
    static constexpr std::size_t MaxFirstColumnValues = 16;
    // Icon names tried.
    static constexpr std::size_t MaxIconCandidates = 16;
    // Icon data read, in chunks of IconChunkSize bytes.
    static constexpr std::size_t MaxIconBytes = 4194304;
    static constexpr std::size_t IconChunkSize = 65536;
    // Media and File rows looked at for external media; a package with more counts as needing
    // files from outside, since the rest could not be checked.
    static constexpr std::size_t MaxMediaRows = 10000;
    static constexpr std::size_t MaxFileRows = 1000000;

    // ExternalMedia for a package whose files are not all inside embedded cabinets, without a
    // cabinet stored beside it to name.
    static constexpr std::string_view UncompressedFiles = "uncompressed files";
    // ExternalMedia for a package whose Media or File table could not be checked to the end.
    static constexpr std::string_view UncheckedMedia = "media that could not be checked";

    // Reads the package at `path`; the icon only when `withIcon`. Fails with InvalidDataError when
    // the file cannot be opened as a package or has no readable Property table; anything after
    // that degrades to an absent member. The package is read in a child process, since a damaged
    // file can crash the database library; a crash fails as a package that could not be opened.
    static MsiInfo Read(const std::filesystem::path& path, bool withIcon);
    // The same through the given database API.
    static MsiInfo Read(const MsiApi& api, const std::filesystem::path& path, bool withIcon);

    // 1 to 72 characters, each an ASCII letter, an ASCII digit, "." or "_".
    static bool IsIdentifier(std::string_view name);
};

} // namespace Lumapak::PackageEngine::Installers
