#pragma once
// What the release check, the installation and the receipt check share inside the component.

#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust::GsudoDetail {

inline constexpr std::string_view TooLarge = "Die gsudo-Daten überschreiten die zulässige Größe.";

// Passes bytes on to `write` until more than `limit` have come, and raises InvalidDataError
// TooLarge before writing the piece that passes it: the one bound of every copy and download.
class BoundedWriter {
public:
    BoundedWriter(const GsudoByteWriter& write, std::int64_t limit) : write_(write), limit_(limit) {}
    void operator()(const char* data, std::size_t size);

private:
    const GsudoByteWriter& write_;
    std::int64_t limit_;
    std::int64_t total_ = 0;
};

// Streams the body of a GET through the shared client into `write`, at most `limit` bytes, within
// the request time limit; a status outside the success range raises the HTTP failure at the
// headers, before any of its body is read.
void FetchInto(const std::string& address, std::int64_t limit, const GsudoByteWriter& write,
               const Lumapak::Core::Runtime::CancellationToken& token);
// FetchInto memory, for the bodies that are small and read whole.
std::string Fetch(const std::string& address, std::int64_t limit,
                  const Lumapak::Core::Runtime::CancellationToken& token);
// The file's product version up to the first "+"; none when it has none or is no readable image.
std::optional<std::string> ProductVersion(const std::filesystem::path& executable);

// Whether the name is a symbolic link (never followed); false when it cannot be told.
bool IsLink(const std::filesystem::path& path);
// Whether anything has the name, a dangling link included.
bool Exists(const std::filesystem::path& path);
// What follows the last "/" or "\\" of an archive entry or receipt name (all of it when none).
std::string_view FileNamePart(std::string_view name);
// Whether `expected` is given and the file exists, is no link and has that SHA-256 (ignoring case).
bool SameHash(const std::filesystem::path& file, const OptionalText& expected);

} // namespace VKZ::UpdateManager::Trust::GsudoDetail
