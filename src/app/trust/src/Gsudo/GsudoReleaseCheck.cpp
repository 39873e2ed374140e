// The check of the gsudo project's latest release and the bounded readers every gsudo download and
// extraction goes through.

#include "Lumapak/Platform/PathText.h"
#include "src/Gsudo/GsudoInternal.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Installers/PeReader.h"
#include "VKZ/UpdateManager/Trust/GsudoJsonContext.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <charconv>
#include <fstream>
#include <vector>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::InvalidDataError;
namespace Net = Lumapak::Core::Net;
namespace Runtime = Lumapak::Core::Runtime;

namespace {

// The slot is built on first use, so it exists even when an override is made during the static
// initialisation of another source file.
Runtime::OverrideSlot<GsudoSources>& SourcesSlot() {
    static Runtime::OverrideSlot<GsudoSources> slot;
    return slot;
}

constexpr const char* kInvalidOffer = "Die Herkunft oder der Prüfhash des gsudo-Angebots ist ungültig.";

} // namespace

GsudoSources GsudoSources::Production() {
    return {VKZ_GSUDO_RELEASE_ENDPOINT, VKZ_GSUDO_DOWNLOAD_LOCATION, VKZ_GSUDO_LICENSE_LOCATION, VKZ_GSUDO_PUBLISHER};
}

// The slot is asked on each call and a copy is returned, so callers never hold a reference into an
// override that may end before they do.
GsudoSources GsudoSources::Current() {
    if (const GsudoSources* sources = SourcesSlot().Get()) {
        return *sources;
    }
    return Production();
}

ScopedGsudoSourcesOverride::ScopedGsudoSourcesOverride(GsudoSources& sources)
    : Runtime::ScopedOverride<GsudoSources>(SourcesSlot(), sources) {}

// Accepts exactly three runs of digits separated by dots. "2.5.1" gives {2, 5, 1}; "2.5" leaves
// the loop with two parts and yields none, and so does "2.5.1-beta", whose last piece holds
// characters other than digits. Leading zeros pass, so "2.05.1" reads as {2, 5, 1}.
std::optional<GsudoVersion> GsudoUpdates::StableVersion(std::string_view text) {
    std::int32_t parts[3] = {};
    std::size_t part = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part == 3 || piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[part]);
        // Digits alone can still overflow: 2147483648 does not fit the 32-bit part, and from_chars
        // reports that as an error.
        if (error != std::errc() || end != piece.data() + piece.size()) {
            return std::nullopt;
        }
        ++part;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (part != 3) {
        return std::nullopt;
    }
    return GsudoVersion{parts[0], parts[1], parts[2]};
}

// A SHA-256 is 32 bytes, hence 64 hexadecimal digits; both letter cases pass, so comparisons must
// ignore case.
bool GsudoUpdates::HashText(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The address is not searched for a prefix but rebuilt from the version and compared whole:
// version 2.5.1 must give the download location followed by "v2.5.1/" and the asset name. As
// StableVersion has passed by then, only digits and dots enter the path from the version. The same
// test also guards the dereference of `version`.
void GsudoUpdates::ValidateOffer(const GsudoUpdateOffer& offer) {
    const auto version = StableVersion(offer.Version);
    const bool valid =
        version && *version >= MinimumVersion &&
        offer.Url == GsudoSources::Current().DownloadLocation + "v" + offer.Version + "/" + std::string(AssetName) &&
        HashText(offer.Sha256) && offer.Size >= 1 && offer.Size <= MaxArchiveBytes;
    if (!valid) {
        throw InvalidDataError(kInvalidOffer);
    }
}

// An empty result means there is nothing to offer: a draft, a prerelease, a tag that is no stable
// version, or a version that is not newer. An answer that is null or lacks a valid package raises
// instead. The installed version is parsed only after the release has qualified, so an unreadable
// one raises only then.
std::optional<GsudoUpdateOffer> GsudoUpdates::ParseOffer(std::string_view document, std::string_view currentVersion) {
    const auto release = GsudoJsonContext::ReadRelease(document);
    if (!release) {
        throw InvalidDataError("Die gsudo-Versionsantwort ist leer.");
    }
    std::string tag = release->Tag.value_or("");
    // Only one "v" is dropped: "v2.5.1" becomes "2.5.1", whereas "vv2.5.1" keeps a "v" and is
    // refused by StableVersion.
    if (!tag.empty() && tag.front() == 'v') {
        tag.erase(0, 1);
    }
    const auto offered = StableVersion(tag);
    if (release->Draft || release->Prerelease || !offered) {
        return std::nullopt;
    }
    const auto current = StableVersion(currentVersion);
    if (!current) {
        throw InvalidDataError("Die installierte gsudo-Version ist nicht lesbar.");
    }
    if (!(*offered > *current)) {
        return std::nullopt;
    }
    const GsudoAsset* asset = nullptr;
    std::size_t matches = 0;
    // The loop runs on after a match so that duplicates are counted; two assets of the same name
    // are refused rather than the first or last being picked. The pointer stays valid because
    // `release` lives until the function returns.
    for (const auto& candidate : release->Assets) {
        if (candidate.Name == AssetName) {
            asset = &candidate;
            ++matches;
        }
    }
    if (matches != 1) {
        throw InvalidDataError("Das eindeutige originale gsudo-Paket fehlt.");
    }
    // The prefix "sha256:" is 7 characters long, and what follows it is the digest. A missing
    // digest or one of another algorithm becomes an empty string, which ValidateOffer then refuses
    // for not having 64 digits.
    const std::string digest = asset->Digest.value_or("");
    GsudoUpdateOffer offer{tag, asset->Url.value_or(""),
                           digest.size() >= 7 && digest.starts_with("sha256:") ? digest.substr(7) : std::string(),
                           asset->Size};
    ValidateOffer(offer);
    return offer;
}

// Built once on the first call and fully configured before anyone sees it; C++ makes that
// initialisation safe for concurrent first callers. It is const, so a caller that needs other
// settings works on a copy, as FetchInto does.
const Net::HttpClient& GsudoUpdates::Client() {
    static const Net::HttpClient client = [] {
        Net::HttpClient made{Net::HttpClientHandler{}};
        made.SetTimeout(RequestTimeLimit);
        made.AddDefaultRequestHeader("User-Agent", std::string(UserAgent));
        made.AddDefaultRequestHeader("Accept", std::string(Accept));
        return made;
    }();
    return client;
}

// The piece is counted before the test, so a body of exactly `limit` bytes passes: with a limit of
// 10, pieces of 6 and 4 are written and one further byte raises. Pieces written earlier stay with
// the receiver.
void GsudoDetail::BoundedWriter::operator()(const char* data, std::size_t size) {
    total_ += static_cast<std::int64_t>(size);
    if (total_ > limit_) {
        throw InvalidDataError(std::string(TooLarge));
    }
    write_(data, size);
}

void GsudoUpdates::CopyBounded(const GsudoByteReader& read, const GsudoByteWriter& write, std::int64_t limit,
                               const Runtime::CancellationToken& token) {
    std::vector<char> buffer(CopyBufferBytes);
    GsudoDetail::BoundedWriter bounded(write, limit);
    while (true) {
        // Cancellation is looked at between pieces, so a read already under way finishes first.
        token.ThrowIfCancellationRequested();
        const std::size_t got = read(buffer.data(), buffer.size());
        if (got == 0) {
            return;
        }
        bounded(buffer.data(), got);
    }
}

std::string GsudoUpdates::ReadBounded(const GsudoByteReader& read, std::int64_t limit,
                                      const Runtime::CancellationToken& token) {
    std::string bytes;
    CopyBounded(
        read, [&](const char* data, std::size_t size) { bytes.append(data, size); }, limit, token);
    return bytes;
}

void GsudoDetail::FetchInto(const std::string& address, std::int64_t limit, const GsudoByteWriter& write,
                            const Runtime::CancellationToken& token) {
    const auto uri = Net::Uri::TryCreate(address, Net::UriKind::Absolute);
    if (!uri) {
        throw InvalidDataError(kInvalidOffer);
    }
    // The body goes on piece by piece as it arrives, none of it held here; the bound stops it
    // before the piece that passes the limit is written, and the client's cap backs that up. The
    // exchange, body included, ends after the time limit on the engine's clock, so a server that
    // trickles bytes holds nothing.
    Net::HttpClient client = GsudoUpdates::Client();
    // The cap lies one copy buffer above the limit, so a body slightly too long meets the bounded
    // writer first. Either bound ends in the same InvalidDataError, as the catch below translates
    // the client's own error.
    client.SetMaxResponseContentBufferSize(static_cast<std::uint64_t>(limit) + GsudoUpdates::CopyBufferBytes);
    // Linked to the caller's token, so the exchange ends on the caller's cancellation or the time
    // limit, whichever comes first.
    auto timed = Runtime::CancellationTokenSource::CreateLinked(token);
    timed.CancelAfter(GsudoUpdates::RequestTimeLimit);
    BoundedWriter bounded(write, limit);
    Net::HttpResponseMessage response;
    try {
        response = client.GetStreaming(
            *uri, [&](std::string_view piece) { bounded(piece.data(), piece.size()); }, timed.Token());
    } catch (const Net::HttpResponseTooLargeError&) {
        throw InvalidDataError(std::string(TooLarge));
    }
    response.EnsureSuccessStatusCode();
}

std::string GsudoDetail::Fetch(const std::string& address, std::int64_t limit,
                               const Runtime::CancellationToken& token) {
    std::string body;
    FetchInto(
        address, limit, [&](const char* data, std::size_t size) { body.append(data, size); }, token);
    return body;
}

std::optional<std::string> GsudoDetail::ProductVersion(const std::filesystem::path& executable) {
    std::ifstream stream(executable, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    try {
        const auto info = Lumapak::PackageEngine::Installers::PeReader::Read(stream);
        const auto found = info.Strings.find("ProductVersion");
        if (found == info.Strings.end()) {
            return std::nullopt;
        }
        // "2.5.1+abc" gives "2.5.1"; without a "+" find returns npos and substr keeps the whole
        // text.
        return found->second.substr(0, found->second.find('+'));
    } catch (const InvalidDataError&) {
        return std::nullopt;
    }
}

// Reads the version from the file that the elevation tool path names at this moment, so the path
// must be set before the call. With no path, no regular file or no readable version, the default
// version stands in.
std::string GsudoUpdates::CurrentVersion() {
    const std::string path = Lumapak::Core::Data::CoreData::ElevationToolPath();
    std::error_code error;
    if (!path.empty() && std::filesystem::is_regular_file(Lumapak::Platform::PathFromUtf8(path), error)) {
        if (auto version = GsudoDetail::ProductVersion(Lumapak::Platform::PathFromUtf8(path))) {
            return *version;
        }
    }
    return std::string(DefaultCurrentVersion);
}

// The release endpoint is read here and the download location again in ValidateOffer, so an
// override of the sources has to stay in place for the whole call.
std::optional<GsudoUpdateOffer> GsudoUpdates::CheckForVersion(const std::string& currentVersion,
                                                              const Runtime::CancellationToken& token) {
    const std::string body =
        GsudoDetail::Fetch(GsudoSources::Current().ReleaseEndpoint, MaxReleaseDocumentBytes, token);
    return ParseOffer(body, currentVersion);
}

Runtime::Task<std::optional<GsudoUpdateOffer>> GsudoUpdates::CheckForVersionAsync(std::string currentVersion,
                                                                                  Runtime::CancellationToken token) {
    // The text and the token are captured by value because the task may run after the caller's own
    // variables are gone.
    return Runtime::Run(
        [currentVersion = std::move(currentVersion), token] { return CheckForVersion(currentVersion, token); });
}

} // namespace VKZ::UpdateManager::Trust
