// Manifests and version data of a pre-indexed source, served from the digest-checked file cache.

#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "src/Sources/SourceFiles.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Text/TrailingSlashes.h"
#include "Lumapak/Platform/FileSystem.h"

#include <system_error>

namespace Vestrel::Tamsel::Core {

namespace Str = Lumapak::Core::Text;
using Lumapak::Core::InvalidOperationError;
namespace Net = Lumapak::Core::Net;

namespace {

std::string Sha256Hex(std::string_view bytes) {
    return Lumapak::Core::Security::Sha256::HexLower(Lumapak::Core::Security::Sha256::Of(bytes));
}

// Schema 2 files are named by their digest in the index; one without would be taken unchecked.
bool RequiresDigest(std::string_view cacheKind) {
    return cacheKind == PreIndexedSource::CacheKindV2Manifest ||
           cacheKind == PreIndexedSource::CacheKindV2PackageVersionData;
}

} // namespace

// The reason is left out with its parentheses when empty: 404 with "Not Found" reads "404 (Not
// Found) for ...", without a reason "404 for ...".
HttpStatusError::HttpStatusError(int status, std::string reason, const std::string& address)
    : Net::HttpRequestError("Response status code does not indicate success: " + std::to_string(status) +
                            (reason.empty() ? "" : " (" + reason + ")") + " for " + address + "."),
      status_(status) {}

// A missing or blank digest counts as a match, so a caller that needs one must insist on it
// beforehand, as GetCachedSourceFile does for the schema 2 kinds. Letter case and surrounding
// blanks of the expected digest do not matter.
bool PreIndexedSource::HashMatches(const Text& expectedSha256, std::string_view bytes) {
    if (IsNullOrWhiteSpace(expectedSha256)) {
        return true;
    }
    return Str::EqualsIgnoreCase(Sha256Hex(bytes), Str::Trim(*expectedSha256));
}

// Joins base and path with exactly one slash: "base/" and "//a/b" give "base/a/b". The address
// rules judge the finished address, and a refusal is raised again with the source's name in front.
std::string PreIndexedSource::SourceAddress(const SourceRecord& source, std::string_view relativePath) {
    while (!relativePath.empty() && relativePath.front() == '/') {
        relativePath.remove_prefix(1);
    }
    const std::string address = std::string(Lumapak::Core::Text::WithoutTrailingSlashes(source.Arg.value_or(""))) +
                                "/" + std::string(relativePath);
    try {
        SourceAddressRules::Current().RequireAllowed(address);
    } catch (const InvalidOperationError& refusal) {
        throw InvalidOperationError("Source '" + source.Name.value_or("") + "' refused: " + refusal.what());
    }
    return address;
}

// Builds cache root, kind, sanitized source identifier and then the path's segments. It only
// computes the name and creates nothing; a path that could leave the source's folder throws.
std::filesystem::path PreIndexedSource::CachedSourceFilePath(std::string_view cacheKind, const SourceRecord& source,
                                                             std::string_view relativePath,
                                                             const std::filesystem::path& appRoot) {
    const std::string given = Str::ReplaceAll(relativePath, "\\", "/");
    const auto refuse = [&](std::string_view why) -> void {
        // A NUL is spelled out as \0, because the message would otherwise end there for a reader
        // that takes it as a C string.
        throw InvalidOperationError("Refused source file path '" +
                                    Str::ReplaceAll(given, std::string_view("\0", 1), "\\0") +
                                    "': " + std::string(why) + ".");
    };
    // The path is appended to the cache folder without its leading separators; what is left must
    // still stay inside that folder.
    const std::size_t start = given.find_first_not_of('/');
    const std::string path = start == std::string::npos ? std::string() : given.substr(start);
    // Read as unsigned char, so the bytes of non-ASCII UTF-8 letters are above 0x7F and pass
    // instead of turning negative and failing the first test.
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            refuse("it holds a control character");
        }
    }
    if (path.empty()) {
        refuse("it is empty");
    }
    // On Windows, appending a path with a drive, such as "C:/x", replaces the folder before it
    // instead of extending it.
    if (path.size() >= 2 && Str::IsAsciiLetter(path[0]) && path[1] == ':') {
        refuse("it names a drive");
    }
    std::filesystem::path local =
        SourceStoreManager::GetPackagedFileCacheRoot(SourceStoreManager::NormalizeAppRoot(appRoot)) /
        std::string(cacheKind) /
        Lumapak::Platform::PathFromUtf8(SourceStoreManager::SanitizePathSegment(source.Identifier.value_or("")));
    // Segments are checked one by one before they are appended, so "a/../../b" is refused at its
    // first ".." and the path never climbs out of the folder.
    for (const auto& segment : Str::Split(path, '/')) {
        if (segment.empty() || segment == "." || segment == "..") {
            refuse("it has an empty, \".\" or \"..\" segment");
        }
        local /= Lumapak::Platform::PathFromUtf8(segment);
    }
    return local;
}

// Answers from the cache when the cached bytes match the digest, else downloads, checks, stores
// and returns the content. A file that cannot be stored fails the call even though its content
// arrived.
std::string PreIndexedSource::GetCachedSourceFile(const Net::HttpClient& http, std::string_view cacheKind,
                                                  const SourceRecord& source, std::string_view relativePath,
                                                  const Text& expectedSha256, const std::filesystem::path& appRoot) {
    const std::string path = Str::ReplaceAll(relativePath, "\\", "/");
    // Comes before any reading or requesting, so a refused path touches neither disk nor network.
    const std::filesystem::path local = CachedSourceFilePath(cacheKind, source, path, appRoot);
    if (RequiresDigest(cacheKind) && IsNullOrWhiteSpace(expectedSha256)) {
        throw InvalidOperationError("Refused source file '" + path + "': the index gives no digest for it.");
    }

    std::string cached;
    // A file that cannot be read and one with the wrong digest both fall through to the download,
    // which replaces it. Without an expected digest, a readable cached file is returned as it is
    // and no request is made.
    if (!Lumapak::Platform::ReadWholeFile(local, cached) && HashMatches(expectedSha256, cached)) {
        return cached;
    }

    const std::string address = SourceAddress(source, path);
    const auto uri = Net::Uri::TryCreate(address, Net::UriKind::Absolute);
    if (!uri) {
        throw InvalidOperationError("'" + address + "' is not a valid address.");
    }
    auto response = http.Get(*uri);
    if (!response.IsSuccessStatusCode()) {
        throw HttpStatusError(response.StatusCode, response.ReasonPhrase, address);
    }
    // Checked before the write, so mismatching content never enters the cache.
    if (!HashMatches(expectedSha256, response.Content)) {
        throw InvalidOperationError("Hash mismatch for source file '" + path +
                                    "'. Expected: " + expectedSha256.value_or("") + ".");
    }
    Detail::CreateFolder(local.parent_path());
    if (const std::error_code error = Lumapak::Platform::WriteFileAtomically(local, response.Content)) {
        Lumapak::Core::ThrowFileFailure(local, error, "Could not write the cached source file");
    }
    // Content is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(response.Content);
}

} // namespace Vestrel::Tamsel::Core
