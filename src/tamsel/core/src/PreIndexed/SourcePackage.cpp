// The download of a pre-indexed source's package and the swap of its index into place.

#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"
#include "Vestrel/Tamsel/Core/SourceTrust.h"

#include "src/PreIndexed/HttpDates.h"
#include "src/PreIndexed/IndexExtraction.h"
#include "src/PreIndexed/PackageArchive.h"
#include "src/Sources/SourceFiles.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Text/TrailingSlashes.h"
#include "Lumapak/Platform/FileSystem.h"

#include <mutex>

namespace Vestrel::Tamsel::Core {

namespace Str = Lumapak::Core::Text;
namespace Net = Lumapak::Core::Net;
namespace fs = std::filesystem;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Runtime::Clock;

namespace {

// Hands failures back as error codes instead of throwing, so that ReplaceIndexFile can choose
// between waiting and giving up.
class PlatformIndexFileMover final : public IIndexFileMover {
public:
    std::error_code Move(const fs::path& from, const fs::path& to) const override {
        return Lumapak::Platform::ReplaceFile(from, to);
    }
};

// The mover in use for the whole process. Lock guards only the pointer, not the moves made through
// it.
struct MoverSlot {
    std::mutex Lock;
    std::shared_ptr<const IIndexFileMover> Current = std::make_shared<PlatformIndexFileMover>();
};

MoverSlot& Movers() {
    static MoverSlot slot;
    return slot;
}

// Returns a shared owner, so a move can run without the lock and its mover stays alive even if an
// override ends meanwhile.
std::shared_ptr<const IIndexFileMover> CurrentMover() {
    auto& slot = Movers();
    std::lock_guard lock(slot.Lock);
    return slot.Current;
}

// A failure that names a wrong argument rather than a passing condition of the files.
bool IsArgumentFailure(const std::error_code& error) {
    return error == std::errc::invalid_argument || error == std::errc::filename_too_long ||
           error == std::errc::is_a_directory || error == std::errc::not_a_directory;
}

// Every other failure is an I/O failure or an access denial (ThrowFileFailure tells them apart),
// which a file held open elsewhere gives for a while.
bool Retryable(const std::error_code& error) { return !IsArgumentFailure(error); }

bool Exists(const fs::path& file) {
    // With an error code passed, fs::exists answers false when the state cannot be determined, so
    // such a file counts as absent.
    std::error_code ignored;
    return fs::exists(file, ignored);
}

[[noreturn]] void ThrowMove(const fs::path& to, const std::error_code& error) {
    Lumapak::Core::ThrowFileFailure(to, error, "Could not move the index into place");
}

// "W/" optionally, then a quoted string of visible characters other than the quote.
bool IsEntityTag(std::string_view text) {
    if (text.substr(0, 2) == "W/") {
        text.remove_prefix(2);
    }
    // The length test keeps a lone quote from serving as both the opening and the closing one; the
    // empty tag, two quotes, passes. W/"v1" is checked as "v1".
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return false;
    }
    for (const char c : text.substr(1, text.size() - 2)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte < 0x21 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// Both the HEAD and the GET request build their address here, so the address rules are applied
// before either is sent.
Net::Uri RequestUri(const std::string& address) {
    SourceAddressRules::Current().RequireAllowed(address);
    auto uri = Net::Uri::TryCreate(address, Net::UriKind::Absolute);
    if (!uri) {
        throw InvalidOperationError("'" + address + "' is not a valid address.");
    }
    return *uri;
}

std::string VersionSuffix(const Text& version) { return version ? " (v" + *version + ")" : std::string(); }

} // namespace

// The mover must not be null, as ReplaceIndexFile calls it without a test. Nested overrides must
// end in reverse order, since each puts back the mover it found.
ScopedIndexFileMoverOverride::ScopedIndexFileMoverOverride(std::shared_ptr<const IIndexFileMover> mover) {
    auto& slot = Movers();
    std::lock_guard lock(slot.Lock);
    previous_ = std::exchange(slot.Current, std::move(mover));
}

ScopedIndexFileMoverOverride::~ScopedIndexFileMoverOverride() {
    auto& slot = Movers();
    std::lock_guard lock(slot.Lock);
    slot.Current = std::move(previous_);
}

// The stored validators are checked again before they go into a header: an ETag with blanks or
// line breaks inside is left out, and a date is sent only if it parses, rewritten in the standard
// form. Either header can go out without the other.
void PreIndexedSource::AddConditionalHeaders(Net::HttpRequestHeaders& headers, const SourceRecord& source) {
    if (!IsNullOrWhiteSpace(source.ETag) && IsEntityTag(Str::Trim(*source.ETag))) {
        headers.emplace_back("If-None-Match", std::string(Str::Trim(*source.ETag)));
    }
    if (!IsNullOrWhiteSpace(source.LastModified)) {
        if (const auto date = Detail::ParseHttpDate(*source.LastModified)) {
            headers.emplace_back("If-Modified-Since", Detail::FormatHttpDate(*date));
        }
    }
}

// A header that is missing, or a date that does not parse, leaves the stored value as it was. The
// ETag is stored without a syntax check; AddConditionalHeaders makes that check before sending it.
void PreIndexedSource::UpdateHttpValidators(SourceRecord& source, const Net::HttpResponseMessage& response) {
    if (const auto etag = response.Header("ETag")) {
        source.ETag = std::string(Str::Trim(*etag));
    }
    if (const auto modified = response.Header("Last-Modified")) {
        if (const auto date = Detail::ParseHttpDate(*modified)) {
            source.LastModified = Detail::FormatHttpDate(*date);
        }
    }
}

// The suffix is appended to the full name, giving "index.db-wal" and "index.db-shm", the names
// SQLite itself derives from the database file.
void PreIndexedSource::RemoveSqliteSidecars(const fs::path& index) {
    TryDelete(Lumapak::Platform::PathFromUtf8(Lumapak::Platform::PathToUtf8(index) + "-wal"));
    TryDelete(Lumapak::Platform::PathFromUtf8(Lumapak::Platform::PathToUtf8(index) + "-shm"));
}

void PreIndexedSource::TryDelete(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Works in three stages: one direct move, five retries with growing pauses, and at last moving the
// old index aside to free its name. It returns only when the new index is in place and throws
// otherwise. The caller keeps charge of deleting the temporary after a failure.
void PreIndexedSource::ReplaceIndexFile(const fs::path& temporary, const fs::path& index) {
    const auto mover = CurrentMover();
    std::error_code error = mover->Move(temporary, index);
    if (!error) {
        return;
    }
    // Waiting helps only against a file that is held open. With no temporary there is nothing to
    // move, and with no index there is nothing that could be in the way.
    if (!Retryable(error) || !Exists(temporary) || !Exists(index)) {
        ThrowMove(index, error);
    }
    // The pauses are 50, 100, 150, 200 and 250 ms, so a lasting failure costs 750 ms before the
    // next stage.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        Clock::Current().SleepFor(std::chrono::milliseconds(50 * attempt));
        error = mover->Move(temporary, index);
        if (!error) {
            return;
        }
        if (!Retryable(error)) {
            ThrowMove(index, error);
        }
    }
    // "index.db" becomes "index.old.tmp" in the same folder. If this move fails, the old index is
    // still in place.
    fs::path aside = index;
    aside.replace_extension("old.tmp");
    if (const std::error_code asideError = mover->Move(index, aside)) {
        ThrowMove(aside, asideError);
    }
    if (const std::error_code second = mover->Move(temporary, index)) {
        // Put the old index back; the failure of the swap is what the caller learns.
        (void)mover->Move(aside, index);
        ThrowMove(index, second);
    }
    // A leftover old copy does no harm to the new index, so a failed deletion is not reported.
    TryDelete(aside);
}

// Asks with a HEAD request whether the server still offers the stored version, which spares the
// download. The first result is true only on a match; then the message is ready for the caller and
// the record's validators and update time are refreshed.
std::pair<bool, std::string> PreIndexedSource::TrySkipUnchangedBySourceVersion(const Net::HttpClient& http,
                                                                               std::string_view packageUrl,
                                                                               SourceRecord& source,
                                                                               std::string_view packageName) {
    // With no stored version there is nothing to compare, so the request is spared.
    if (IsNullOrWhiteSpace(source.SourceVersion)) {
        return {false, {}};
    }
    Net::HttpResponseMessage response;
    try {
        response = http.Send(Net::HttpMethod::Head, RequestUri(std::string(packageUrl)));
    } catch (const Net::HttpRequestError&) {
        // A failed probe is no failed update: Update goes on to the GET request. An invalid
        // address raises InvalidOperationError instead, which passes through to Update.
        return {false, {}};
    } catch (const Lumapak::Core::TimeoutError&) {
        return {false, {}};
    } catch (const Lumapak::Core::OperationCanceledError&) {
        return {false, {}};
    }
    const auto version = response.Header("x-ms-meta-sourceversion");
    if (!response.IsSuccessStatusCode() || !version || Str::Trim(*version).empty() ||
        !Str::EqualsIgnoreCase(*version, *source.SourceVersion)) {
        return {false, {}};
    }
    UpdateHttpValidators(source, response);
    source.LastUpdate = Clock::Current().UtcNow();
    return {true, "Already up to date from " + std::string(packageName) + " (v" + *version + ")"};
}

// Tries the candidate packages in order and returns at the first that is unchanged or installed.
// An exception ends only the current candidate. The record's version, validators and update time
// change only once the index is known to be current or has been replaced, so a failed attempt
// cannot make a later refresh skip the download.
std::string PreIndexedSource::Update(const Net::HttpClient& http, SourceRecord& source, const fs::path& appRoot,
                                     bool byIdentifier) {
    const fs::path folder = SourceStoreManager::SourceStateDir(source, appRoot, byIdentifier);
    Detail::CreateFolder(folder);
    std::string lastError;
    // One copy of the settings serves all candidates, and it must outlive the iterator
    // `publisher`, which points into it.
    const SourceTrustSettings trust = SourceTrust::Current();
    const auto publisher = trust.ExpectedPublishers.find(source.Identifier.value_or(""));
    for (const std::string_view candidate : CandidatePackages) {
        const std::string name(candidate);
        const std::string packageUrl =
            std::string(Lumapak::Core::Text::WithoutTrailingSlashes(source.Arg.value_or(""))) + "/" + name;
        const fs::path index = folder / "index.db";
        // Without an index on disk, neither the version check nor the conditional headers may be
        // used: an "unchanged" answer would leave the source with no index at all.
        const bool present = Detail::FileExists(index);
        try {
            if (present) {
                auto [skip, message] = TrySkipUnchangedBySourceVersion(http, packageUrl, source, name);
                if (skip) {
                    return message;
                }
            }
            Net::HttpRequestHeaders headers;
            if (present) {
                AddConditionalHeaders(headers, source);
            }
            auto response = http.Send(Net::HttpMethod::Get, RequestUri(packageUrl), headers);
            if (present && response.StatusCode == 304) {
                UpdateHttpValidators(source, response);
                source.LastUpdate = Clock::Current().UtcNow();
                return "Already up to date from " + name;
            }
            if (!response.IsSuccessStatusCode()) {
                continue;
            }
            Text version = response.Header("x-ms-meta-sourceversion");
            const fs::path package = folder / Lumapak::Platform::PathFromUtf8(name);
            // PackageArchive opens a file by its path, so the download has to be on disk first.
            if (const std::error_code error = Lumapak::Platform::WriteFileAtomically(package, response.Content)) {
                Lumapak::Core::ThrowFileFailure(package, error, "Could not write the source package");
            }
            // Frees the package's bytes before extraction; the response's headers are still needed
            // below.
            response.Content = std::string();

            const Detail::PackageArchive archive(package);
            const auto entry = archive.Find("Public/index.db");
            if (!entry) {
                throw InvalidOperationError("No Public/index.db in " + name);
            }
            // The check comes before extraction, so a refused package never touches the index. A
            // source without a configured publisher passes an empty name, which SamePublisher
            // takes for no X.500 name.
            const Detail::PackageSignatureCheck signature = Detail::CheckPackageSignature(
                archive, publisher != trust.ExpectedPublishers.end() ? publisher->second : std::string(),
                trust.TrustAnchors);
            if (signature.Refusal) {
                // A package that does not verify is as good as one without an index.
                throw InvalidOperationError("No Public/index.db in " + name + " that verifies: " + *signature.Refusal);
            }
            if (!signature.ChainChecked) {
                Lumapak::Core::Logging::Logger::Warn("The signature of " + name + " by '" + signature.Signer +
                                                     "' holds; its certificate chain was not checked, since no "
                                                     "trust anchor is configured for the source's packages");
            }
            // Held from before the file exists until it is gone, so no other refresh takes it for left over.
            const Detail::ExtractionHold hold(folder);
            // Lies in the index's own folder, so the move stays within one directory.
            const fs::path temporary = folder / Detail::NewExtractionFileName();
            try {
                archive.ExtractTo(*entry, temporary);
                ReplaceIndexFile(temporary, index);
                // Done after the swap, so a failed swap leaves the old index its files. Left in
                // place, the old write-ahead log would sit beside a database it does not belong
                // to.
                RemoveSqliteSidecars(index);
            } catch (...) {
                TryDelete(temporary);
                throw;
            }
            TryDelete(temporary);

            // A response without the version header clears the stored version, and the next
            // refresh then skips the HEAD request.
            source.SourceVersion = version;
            UpdateHttpValidators(source, response);
            source.LastUpdate = Clock::Current().UtcNow();
            return "Updated from " + name + VersionSuffix(version);
        } catch (const std::exception& error) {
            // Only the latest exception's text is kept for the final error; the loop then tries
            // the next candidate.
            lastError = error.what();
        }
    }
    throw InvalidOperationError("Failed to update preindexed source '" + source.Name.value_or("") + "': " + lastError);
}

} // namespace Vestrel::Tamsel::Core
