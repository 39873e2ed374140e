// The installer of an offered release: its download into the staging folder, its checks against the
// signed metadata and the publisher, and its start once the service still offers it.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Security/AuthenticodeSignature.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Installers/PeReader.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "Lumapak/Platform/ShellOpen.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <system_error>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::CryptographicError;
using Lumapak::Core::InvalidDataError;
namespace Net = Lumapak::Core::Net;
namespace Runtime = Lumapak::Core::Runtime;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotReleased = "Die Installation von VKZ-Eigenupdates ist noch nicht freigegeben.";
constexpr const char* kMismatch = "VKZ-Installer stimmt nicht mit den signierten Metadaten überein.";
constexpr const char* kNotOpened = "VKZ-Installer konnte nicht geöffnet werden.";
// The piece size for hashing, 80 KiB. It also sets the margin of the transport's bound in
// DownloadPackage.
constexpr std::size_t kReadPieceBytes = 81920;

// Binary mode matters on Windows, where text mode would translate line ends and change the digest.
// A stream that did not open is reported here, so callers get one that is ready to read.
std::ifstream OpenForReading(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        Lumapak::Core::ThrowFileFailure(path, std::make_error_code(std::errc::io_error),
                                        "Der VKZ-Installer kann nicht gelesen werden");
    }
    return stream;
}

// The 32 bytes a SHA-256 text spells; the text was checked to be 64 hexadecimal digits.
std::array<unsigned char, 32> DigestBytes(const std::string& hex) {
    std::array<unsigned char, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = Lumapak::Core::Text::AsciiHexValue(hex[2 * i]);
        const int low = Lumapak::Core::Text::AsciiHexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            throw CryptographicError(kMismatch);
        }
        // Two digits make one byte, the high one first: "a3" gives 10 * 16 + 3 = 163.
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

// The staging folder and the folder holding it belong to this user and no one else may write them:
// that alone keeps another user from replacing the installer between its check and its start.
void RequirePrivateStaging(const fs::path& staging) {
    // The parent is tested as well, because whoever may write there could rename the staging
    // folder and put another in its place.
    for (const fs::path& folder : {staging, staging.parent_path()}) {
        std::error_code error;
        const auto protection = Lumapak::Platform::QueryFileProtection(folder, error);
        // A failed query counts as a refusal, just like a link, write access for others or a
        // foreign owner. The error code is tested besides the result, so protection that could not
        // be read never passes as private.
        const bool ours = protection && !error && !protection->IsLink && !protection->WritableByOthers &&
                          Lumapak::Platform::CurrentUserSid() ==
                              std::optional<std::string>(Lumapak::Platform::UserSidOf(protection->OwnerId));
        if (!ours) {
            throw InvalidDataError("Der VKZ-Downloadordner ist nicht allein diesem Benutzer vorbehalten.");
        }
    }
}

// The product version as the release names it: "1.2.3.0" is read as "1.2.3".
std::string InstallerVersionText(std::istream& stream) {
    // Hashing has read the stream to its end and left its state flags set; without clearing them
    // the seek would fail.
    stream.clear();
    stream.seekg(0);
    // Stays empty when the PE data cannot be parsed or names no ProductVersion. The caller then
    // compares the empty text, so this function reports no error of its own.
    std::string text;
    try {
        const auto info = Lumapak::PackageEngine::Installers::PeReader::Read(stream);
        if (const auto found = info.Strings.find("ProductVersion"); found != info.Strings.end()) {
            text = found->second;
        }
    } catch (const InvalidDataError&) {
    }
    if (std::count(text.begin(), text.end(), '.') == 3 && text.ends_with(".0")) {
        text.resize(text.size() - 2);
    }
    return text;
}

} // namespace

// The gate that DownloadPackage and Launch both pass before anything else, so a build or
// configuration without installation rights stops at the same point in both.
void VkzServiceUpdates::RequireInstallerPublisher() const {
    if (!CanInstallUpdates()) {
        throw Lumapak::Core::InvalidOperationError(kNotReleased);
    }
}

Runtime::Task<fs::path> VkzServiceUpdates::DownloadAsync(ServiceRelease release,
                                                         Runtime::CancellationToken token) const {
    return DownloadPackageAsync(std::move(release), std::move(token));
}

Runtime::Task<fs::path> VkzServiceUpdates::DownloadPackageAsync(ServiceRelease release,
                                                                Runtime::CancellationToken token) const {
    // The task carries its own copy of the service, the release and the token, so it does not
    // depend on the caller's objects still being alive when it runs.
    return Runtime::Run(
        [self = *this, release = std::move(release), token] { return self.DownloadPackage(release, token); });
}

// Returns a path only after the file has passed VerifyFile. The staging folder is made and checked
// first, then the body is streamed into a new file, closed, reopened and verified. A failure from
// the download onward removes the file and passes the original exception on.
fs::path VkzServiceUpdates::DownloadPackage(const ServiceRelease& release,
                                            const Runtime::CancellationToken& token) const {
    // Every way to a download passes the publisher gate first, before any file or network access.
    RequireInstallerPublisher();
    ValidateConfiguration(configuration_);
    const HttpsAddress address = ResolvePackageUrl(release, configuration_);

    const fs::path staging = fs::absolute(StagingFolder()).lexically_normal();
    if (const auto error = Lumapak::Platform::CreatePrivateFolders(staging)) {
        Lumapak::Core::ThrowFileFailure(staging, error, "Der VKZ-Downloadordner kann nicht angelegt werden");
    }
    std::error_code error;
    // symlink_status looks at the folder entry itself; plain status would follow a link and
    // describe its target.
    if (fs::is_symlink(fs::symlink_status(staging, error))) {
        throw InvalidDataError("Der VKZ-Downloadordner verweist auf einen anderen Pfad.");
    }
    RequirePrivateStaging(staging);
    // A random name keeps parallel downloads apart and keeps text from the release out of the
    // path.
    const fs::path path = staging / (Lumapak::Core::Text::Guid::NewGuid().ToDigits() + ".exe");

    try {
        // The whole download, body included, ends after 300 s, so a server that trickles bytes
        // cannot keep it going; the caller's token ends it at once.
        auto limit = Runtime::CancellationTokenSource::CreateLinked(token);
        limit.CancelAfter(DownloadTimeLimit);
        Net::HttpClient client = Client();
        // For a size of 1,000,000 bytes the bound set below is 1,000,000 + 2 * 81,920 = 1,163,840.
        const std::uint64_t size = static_cast<std::uint64_t>(release.Size);
        // The transport's own bound stays above the size, so a longer body meets the check below.
        client.SetMaxResponseContentBufferSize(size + 2 * kReadPieceBytes);

        Lumapak::Platform::NewFile file;
        std::uint64_t total = 0;
        // The file is made with the first piece, so a request that fails before any body arrives
        // leaves nothing on disk. Later calls find it open and do nothing.
        const auto create = [&] {
            if (!file.IsOpen()) {
                std::error_code createError;
                file = Lumapak::Platform::NewFile::Create(path, createError);
                if (createError) {
                    Lumapak::Core::ThrowFileFailure(path, createError, "Der VKZ-Installer kann nicht angelegt werden");
                }
            }
        };
        const Net::HttpResponseMessage response = client.GetStreaming(
            address.ToUri(),
            [&](std::string_view piece) {
                create();
                total += piece.size();
                // Tested before the write, so the file never grows past the signed size. With a
                // size of 100 and pieces of 60 and 41 bytes, the second makes 101 and is refused
                // while the file holds 60.
                if (total > size) {
                    throw InvalidDataError("VKZ-Installer überschreitet seine signierte Größe.");
                }
                if (const auto writeError = file.Write(piece)) {
                    Lumapak::Core::ThrowFileFailure(path, writeError,
                                                    "Der VKZ-Installer kann nicht geschrieben werden");
                }
            },
            limit.Token());
        response.EnsureSuccessStatusCode();
        // An empty body never calls the piece handler, so the file may still have to be made here
        // before it is closed.
        create();
        if (total != size) {
            throw InvalidDataError("VKZ-Installer ist unvollständig.");
        }
        // Must come before the reopening below: closing reports write errors that surface late,
        // and the check then reads the finished file.
        if (const auto closeError = file.Close()) {
            Lumapak::Core::ThrowFileFailure(path, closeError, "Der VKZ-Installer kann nicht geschrieben werden");
        }
        std::ifstream stream = OpenForReading(path);
        VerifyFile(stream, path, release);
        return path;
    } catch (...) {
        // The objects of the try block, the open file among them, are already destroyed here,
        // which matters on Windows, where an open file may refuse deletion. The error code keeps a
        // failed removal from replacing the exception being passed on.
        std::error_code removeError;
        fs::remove(path, removeError);
        throw;
    }
}

// Checks size, digest, publisher signature and product version in that order and throws at the
// first mismatch. The stream and the path must belong to the same file: digest and version are
// read from the stream, the signature through the path.
void VkzServiceUpdates::VerifyFile(std::istream& stream, const fs::path& path, const ServiceRelease& release) const {
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff length = stream.tellg();
    // tellg gives -1 on failure, hence the test for a negative length. IsSha256 also has to pass
    // before the digest is dereferenced and decoded below.
    if (length < 0 || length != release.Size || !IsSha256(release.Sha256)) {
        throw CryptographicError(kMismatch);
    }
    stream.seekg(0);
    std::uint64_t read = 0;
    const auto digest = Lumapak::Core::Security::Sha256::OfStream(stream, &read, kReadPieceBytes);
    const auto expected = DigestBytes(*release.Sha256);
    // The count of hashed bytes must equal the length measured before, so a read that stopped
    // early is refused. CRYPTO_memcmp takes the same time wherever the digests differ.
    if (read != static_cast<std::uint64_t>(length) ||
        CRYPTO_memcmp(digest.data(), expected.data(), digest.size()) != 0) {
        throw CryptographicError(kMismatch);
    }

    // The verifier refuses a certificate whose usage excludes code signing; the name must be the
    // configured publisher's exactly.
    const auto check = Lumapak::Core::Security::AuthenticodeSignature::VerifyFile(path, true);
    // A configuration without a publisher refuses every installer; that test must stand before the
    // dereference.
    if (!check.IsValid() || !configuration_.Publisher || check.Signer() != *configuration_.Publisher) {
        throw CryptographicError("VKZ-Installer hat nicht die freigegebene Windows-Herausgebersignatur.");
    }

    // Ties the file to the version that was offered: even with a matching digest and publisher, an
    // installer that names another version is refused.
    if (VersionNumber(InstallerVersionText(stream)) != VersionNumber(release.Version)) {
        throw InvalidDataError("VKZ-Installer hat eine andere Produktversion.");
    }
}

Runtime::Task<void> VkzServiceUpdates::RequireCurrentOfferAsync(ServiceRelease release, std::string currentVersion,
                                                                Runtime::CancellationToken token) const {
    return Runtime::Run(
        [self = *this, release = std::move(release), currentVersion = std::move(currentVersion), token] {
            // Check asks the service anew and returns an optional. No offer at all compares
            // unequal to the release, just as a changed one does, so both end here.
            if (self.Check(currentVersion, token) != release) {
                throw InvalidDataError("Das VKZ-Update wurde zurückgezogen oder geändert. Bitte erneut prüfen.");
            }
        });
}

Runtime::Task<std::shared_ptr<Lumapak::Platform::Process>> VkzServiceUpdates::LaunchAsync(
    ServiceRelease release, fs::path installerPath, std::string currentVersion,
    Runtime::CancellationToken token) const {
    return Runtime::Run([self = *this, release = std::move(release), installerPath = std::move(installerPath),
                         currentVersion = std::move(currentVersion),
                         token] { return self.Launch(release, installerPath, currentVersion, token); });
}

// Trusts nothing from the earlier download: the offer, the location, the folder's protection and
// the file itself are all checked again just before the start.
std::shared_ptr<Lumapak::Platform::Process> VkzServiceUpdates::Launch(const ServiceRelease& release,
                                                                      const fs::path& installerPath,
                                                                      const std::string& currentVersion,
                                                                      const Runtime::CancellationToken& token) const {
    RequireInstallerPublisher();
    // Get waits for the new check and throws its error here, so a withdrawn release stops before
    // the file is touched.
    RequireCurrentOfferAsync(release, currentVersion, token).Get();

    const fs::path full = fs::absolute(installerPath).lexically_normal();
    // The closing slash makes the prefix end at a folder boundary: with "/u/dl/", the path
    // "/u/dl2/a.exe" does not match. Both paths are normalized first, so "/u/dl/../a.exe" is
    // compared as "/u/a.exe".
    const std::string staging = Lumapak::Platform::PathToUtf8(fs::absolute(StagingFolder()).lexically_normal()) + "/";
    // Letter case counts only where the file system ignores it: elsewhere another case names another folder.
    const bool inside = Lumapak::Platform::FileNamesIgnoreCase
                            ? Lumapak::Core::Text::StartsWithIgnoreCase(Lumapak::Platform::PathToUtf8(full), staging)
                            : Lumapak::Platform::PathToUtf8(full).starts_with(staging);
    if (!inside) {
        throw InvalidDataError("VKZ-Installer liegt außerhalb des eigenen Downloadordners.");
    }
    // Owner and permissions may have changed since the download, so they are read again.
    RequirePrivateStaging(fs::absolute(StagingFolder()).lexically_normal());
    // Held open from before the check until the start has returned, sharing reading alone: on
    // Windows nobody may write, rename or delete the file in between (the checking stream reads
    // beside it).
    std::error_code holdError;
    const Lumapak::Platform::ReadOnlyFile hold = Lumapak::Platform::ReadOnlyFile::Open(full, holdError);
    if (!hold.IsOpen()) {
        Lumapak::Core::ThrowFileFailure(full, holdError, "Der VKZ-Installer kann nicht gelesen werden");
    }
    std::ifstream stream = OpenForReading(full);
    VerifyFile(stream, full, release);
    std::shared_ptr<Lumapak::Platform::Process> process;
    try {
        // A system error is wrapped in an IoError with the user's message and keeps the cause
        // nested inside. A null process, tested below, gets the same message.
        process = Lumapak::Platform::ShellOpen(full);
    } catch (const std::system_error&) {
        std::throw_with_nested(Lumapak::Core::IoError(kNotOpened));
    }
    if (!process) {
        throw Lumapak::Core::IoError(kNotOpened);
    }
    return process;
}

} // namespace VKZ::UpdateManager::Trust
