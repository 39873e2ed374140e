// The verified installation of an offered gsudo release: the download, the unpacking into a
// staging folder, the checks of what was unpacked, the version folder and the receipt that makes
// it the copy in use. Reading a receipt back is GsudoReceiptCheck.cpp's.

#include "src/Gsudo/GsudoInternal.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/AuthenticodeSignature.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "VKZ/UpdateManager/Trust/GsudoJsonContext.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::InvalidDataError;
using Lumapak::Core::IoError;
namespace Runtime = Lumapak::Core::Runtime;
namespace Security = Lumapak::Core::Security;
namespace fs = std::filesystem;

using GsudoDetail::Exists;
using GsudoDetail::FileNamePart;
using GsudoDetail::IsLink;
using GsudoDetail::SameHash;

namespace {

// A Unix entry's mode (the high half of its external attributes) in the numbers of the archive
// format, which are those of the system that wrote it, not of the one reading it.
constexpr zip_uint32_t UnixFileTypeBits = 0170000;
constexpr zip_uint32_t UnixSymbolicLink = 0120000;

constexpr const char* kHelperMissing = "Der begrenzte x64-Helper fehlt im gsudo-Paket.";

// Guards Observer(). Both are function-local statics, so they exist from their first use, whatever
// the order of initialisation.
std::mutex& ObserverMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void(std::string_view)>& Observer() {
    static std::function<void(std::string_view)> observer;
    return observer;
}
// Copies the observer under the lock and calls it after releasing it, so an observer may itself
// call SetStepObserver without a deadlock. An exception from the observer passes through and ends
// the installation at that step.
void Step(std::string_view name) {
    std::function<void(std::string_view)> observer;
    {
        std::lock_guard lock(ObserverMutex());
        observer = Observer();
    }
    if (observer) {
        observer(name);
    }
}

// A new file at `path` (never one that exists) with what `fill` writes, streamed into a new file
// beside it that then takes the name without replacing anything, so a kill leaves either no file
// or the whole one, a link put at either name is never followed, and no more than a piece is held.
// Every caller bounds what it writes (the archive, the helper and the notices have their limits).
void WriteNewFile(const fs::path& path, const std::function<void(const GsudoByteWriter&)>& fill) {
    // Refuses a taken name before `fill` starts, which may be a whole download. A name taken while
    // `fill` runs is caught by the move below, which replaces nothing.
    if (Exists(path)) {
        Lumapak::Core::ThrowFileFailure(path, std::make_error_code(std::errc::file_exists),
                                        "Die gsudo-Datei kann nicht angelegt werden");
    }
    // In the same folder as the target, so the final move is a rename within one file system; the
    // GUID keeps concurrent writers apart.
    const fs::path partial = path.parent_path() / (".part-" + Lumapak::Core::Text::Guid::NewGuid().ToDigits());
    try {
        std::error_code error;
        Lumapak::Platform::NewFile file = Lumapak::Platform::NewFile::Create(partial, error);
        if (error) {
            Lumapak::Core::ThrowFileFailure(path, error, "Die gsudo-Datei kann nicht angelegt werden");
        }
        fill([&](const char* data, std::size_t size) {
            if (const auto writeError = file.Write(std::string_view(data, size))) {
                Lumapak::Core::ThrowFileFailure(path, writeError, "Die gsudo-Datei kann nicht geschrieben werden");
            }
        });
        // Closed explicitly and before the move, because a write error may show only on closing
        // and the final name must not go to an incomplete file.
        if (const auto closeError = file.Close()) {
            Lumapak::Core::ThrowFileFailure(path, closeError, "Die gsudo-Datei kann nicht geschrieben werden");
        }
        if (const auto moveError = Lumapak::Platform::MoveFile(partial, path, false)) {
            Lumapak::Core::ThrowFileFailure(path, moveError, "Die gsudo-Datei kann nicht angelegt werden");
        }
    } catch (...) {
        // Uses the error-code form so that a failed removal cannot replace the exception being
        // passed on.
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

// An open release archive.
class Archive {
public:
    explicit Archive(const fs::path& path) {
        int code = 0;
        // ZIP_CHECKCONS makes libzip run its stricter consistency checks on opening, so a
        // contradictory archive fails here and not halfway through the extraction.
        archive_ = zip_open(Lumapak::Platform::PathToUtf8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (archive_ == nullptr) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            // Copied into a string first, since the text belongs to `error` and is released by
            // zip_error_fini.
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw InvalidDataError("Das gsudo-Paket ist kein lesbares ZIP-Archiv: " + text);
        }
    }
    ~Archive() {
        if (archive_ != nullptr) {
            // Closes the archive without writing anything back, which is all a read-only archive
            // needs.
            zip_discard(archive_);
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Name is a copy, because the text libzip hands out belongs to the archive. DeclaredSize is
    // only what the archive claims, so extraction carries a limit of its own.
    struct Entry {
        zip_uint64_t Index = 0;
        std::string Name;
        zip_uint64_t DeclaredSize = 0;
        bool IsLink = false;
    };

    std::vector<Entry> Entries() const {
        std::vector<Entry> entries;
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &stat) != 0 ||
                stat.name == nullptr || (stat.valid & ZIP_STAT_SIZE) == 0) {
                throw InvalidDataError("Das gsudo-Paket ist kein lesbares ZIP-Archiv: " +
                                       std::string(zip_strerror(archive_)));
            }
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            zip_file_get_external_attributes(archive_, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
            // The mode sits in the upper 16 bits: 0xA1FF0000 shifted gives octal 120777, masked
            // 120000, a symbolic link; a plain file's 100644 gives 100000. Other systems give
            // these bits another meaning, so only entries marked as Unix are judged.
            const bool link = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & UnixFileTypeBits) == UnixSymbolicLink;
            entries.push_back({static_cast<zip_uint64_t>(i), stat.name, stat.size, link});
        }
        return entries;
    }

    // Streams the entry's bytes into a new file, at most `limit` of them.
    void Extract(const Entry& entry, const fs::path& target, std::int64_t limit,
                 const Runtime::CancellationToken& token) const {
        zip_file_t* file = zip_fopen_index(archive_, entry.Index, 0);
        if (file == nullptr) {
            throw InvalidDataError("Das gsudo-Paket ist kein lesbares ZIP-Archiv: " +
                                   std::string(zip_strerror(archive_)));
        }
        // Closes the entry on every way out, including a cancelled copy or a failed write.
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
        WriteNewFile(target, [&](const GsudoByteWriter& write) {
            GsudoUpdates::CopyBounded(
                [&](char* buffer, std::size_t size) {
                    // Returns 0 at the end of the entry and a negative number on failure. The
                    // failure must be caught before the cast, which would turn -1 into a huge
                    // size.
                    const zip_int64_t got = zip_fread(file, buffer, size);
                    if (got < 0) {
                        throw InvalidDataError("Das gsudo-Paket ist kein lesbares ZIP-Archiv: " +
                                               std::string(zip_file_strerror(file)));
                    }
                    return static_cast<std::size_t>(got);
                },
                write, limit, token);
        });
    }

private:
    zip_t* archive_ = nullptr;
};

// Goes by the file name alone, in whatever folder, so "LICENSE" and "docs/license.txt" both match.
// Several entries may therefore share a name, which is why they are stored under numbers. A folder
// entry such as "LICENSE/" has an empty file name and does not match.
bool IsNoticeEntry(std::string_view name) {
    // ASCII only, so no other letter's upper case can make an entry name match the helper's.
    const std::string upper = Lumapak::Core::Text::ToUpperAscii(FileNamePart(name));
    return upper == "LICENSE" || upper == "LICENSE.TXT" || upper == "NOTICE" || upper == "NOTICE.TXT" ||
           upper == "THIRD-PARTY-NOTICES.TXT";
}

// An archive whose entries climb out of it, start at a root or are links was not made by a release
// build; unpacking tools disagree on such entries, so none is used. (libzip itself refuses an
// archive in which a name repeats.)
void RefuseHostileEntries(const std::vector<Archive::Entry>& entries) {
    for (const auto& entry : entries) {
        const std::string_view name = entry.Name;
        // The colon test catches drive forms such as "C:\x" and "C:x", which name a place outside
        // the target folder on Windows.
        bool hostile = entry.IsLink || name.empty() || name.front() == '/' || name.front() == '\\' ||
                       (name.size() >= 2 && name[1] == ':');
        std::size_t start = 0;
        // Compares whole path parts, split at either slash. In "a/../b" the second part runs from
        // 2 to 4 and is "..", so the entry is refused, while "a..b" is a single part and passes.
        // After the last part `end` is the name's size, so `start` passes it and the loop ends.
        while (!hostile && start <= name.size()) {
            const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
            hostile = name.substr(start, end - start) == "..";
            start = end + 1;
        }
        if (hostile) {
            throw InvalidDataError("Das gsudo-Paket enthält unzulässige Einträge.");
        }
    }
}

std::string Guid32() { return Lumapak::Core::Text::Guid::NewGuid().ToDigits(); }

// Whether an existing version folder holds exactly what the new receipt names.
bool FolderMatches(const fs::path& folder, const GsudoReceipt& receipt) {
    std::error_code error;
    // The link test is separate because is_directory follows links and would accept one that leads
    // to a folder elsewhere.
    if (IsLink(folder) || !fs::is_directory(folder, error)) {
        return false;
    }
    if (!SameHash(folder / "gsudo.exe", receipt.Sha256) || !SameHash(folder / "LICENSE.txt", receipt.LicenseSha256)) {
        return false;
    }
    // A notice without a file name or hash counts as a mismatch; a receipt with no notices passes
    // this part.
    return std::ranges::all_of(receipt.Notices, [&](const GsudoNotice& notice) {
        return notice.File && SameHash(folder / Lumapak::Platform::PathFromUtf8(*notice.File), notice.Sha256);
    });
}

// Does nothing when the folder is gone, which is the normal case after it was renamed to the
// version folder.
void RemoveStaging(const fs::path& gsudoFolder, const fs::path& staging) {
    if (!Exists(staging)) {
        return;
    }
    // Guards the recursive delete below: the path must be no link and must come out the same when
    // rebuilt from the gsudo folder and its last part, so only a direct child of that folder is
    // ever deleted.
    if (IsLink(staging) || GsudoUpdates::OwnedPath(gsudoFolder, staging.filename()) != staging) {
        throw IoError("Der temporäre gsudo-Ordner ist kein eigener Prüfpfad.");
    }
    std::error_code error;
    fs::remove_all(staging, error);
    if (error) {
        Lumapak::Core::ThrowFileFailure(staging, error, "Der temporäre gsudo-Ordner kann nicht entfernt werden");
    }
}

// Expects `staging` to be a new, empty folder directly in `gsudoFolder`. Everything is fetched,
// unpacked and checked there, and the receipt is written last, so a failure before that leaves the
// copy in use as it was. Each stage reports its name to the observer before it starts.
void RunInstallation(const GsudoUpdateOffer& offer, const fs::path& gsudoFolder, const fs::path& staging,
                     const Runtime::CancellationToken& token) {
    Step("download");
    const fs::path release = staging / "release.zip";
    WriteNewFile(release, [&](const GsudoByteWriter& write) {
        GsudoDetail::FetchInto(offer.Url, GsudoUpdates::MaxArchiveBytes, write, token);
    });
    // Hashes the file as stored on disk, and does so before libzip parses any of it.
    if (!Lumapak::Core::Text::EqualsIgnoreCase(GsudoUpdates::HashFile(release), offer.Sha256)) {
        throw InvalidDataError("Der gsudo-Download stimmt nicht mit seinem offiziellen Prüfhash überein.");
    }

    Step("extract");
    std::vector<GsudoNotice> notices;
    {
        // The block ends the archive's life before release.zip is removed below, since Windows
        // does not delete a file that is still open in this way.
        const Archive zip(release);
        const auto entries = zip.Entries();
        std::vector<const Archive::Entry*> executables;
        std::vector<const Archive::Entry*> noticeEntries;
        for (const auto& entry : entries) {
            // An exact match including letter case; builds for other architectures in the archive
            // are passed over.
            if (entry.Name == "x64/gsudo.exe") {
                executables.push_back(&entry);
            }
            if (IsNoticeEntry(entry.Name)) {
                noticeEntries.push_back(&entry);
            }
        }
        // Two candidates are as bad as none, because the choice between them would be arbitrary.
        // An oversized claim is refused here before any unpacking; Extract applies the same limit
        // to the bytes that really come out.
        if (executables.size() != 1 ||
            executables.front()->DeclaredSize > static_cast<zip_uint64_t>(GsudoUpdates::MaxExecutableBytes)) {
            throw InvalidDataError(kHelperMissing);
        }
        // Must stay ahead of the first Extract, so that one bad entry stops the whole archive
        // before any of it is unpacked.
        RefuseHostileEntries(entries);
        zip.Extract(*executables.front(), staging / "gsudo.exe", GsudoUpdates::MaxExecutableBytes, token);
        if (noticeEntries.size() > GsudoUpdates::MaxNotices) {
            throw InvalidDataError("Das gsudo-Paket enthält zu viele Lizenzdateien.");
        }
        for (const auto* entry : noticeEntries) {
            const std::size_t number = notices.size();
            // Entry names never become file names here; the first notice is "notice-00.txt", the
            // thirteenth "notice-12.txt". Two digits reach only to 99, so MaxNotices must not
            // exceed 100.
            const std::string name = std::string("notice-") + static_cast<char>('0' + number / 10) +
                                     static_cast<char>('0' + number % 10) + ".txt";
            zip.Extract(*entry, staging / Lumapak::Platform::PathFromUtf8(name), GsudoUpdates::MaxNoticeBytes, token);
            notices.push_back({name, GsudoUpdates::HashFile(staging / Lumapak::Platform::PathFromUtf8(name))});
        }
    }

    Step("verify");
    // The result is kept for the receipt, which dereferences Names(), so a returned check has to
    // carry the signer's names.
    const Security::SignatureCheck signature = GsudoUpdates::VerifyExecutable(staging / "gsudo.exe", offer.Version);

    Step("license");
    const GsudoSources sources = GsudoSources::Current();
    // Taken from the release's tag, not from the archive: version 2.5.1 asks for
    // "v2.5.1/LICENSE.txt" below LicenseLocation, which has to end with its own separator.
    const std::string license = GsudoDetail::Fetch(sources.LicenseLocation + "v" + offer.Version + "/LICENSE.txt",
                                                   GsudoUpdates::MaxNoticeBytes, token);
    // Both texts must appear in exactly this spelling. A release under changed terms or another
    // holder stops here until someone has looked at it.
    if (license.find("MIT License") == std::string::npos || license.find(sources.Publisher) == std::string::npos) {
        throw InvalidDataError("Die neue gsudo-Lizenz benötigt eine erneute Prüfung.");
    }
    WriteNewFile(staging / "LICENSE.txt", [&](const GsudoByteWriter& write) { write(license.data(), license.size()); });

    // Filled by position, so the order must follow the fields of GsudoReceipt. The first hash is
    // the unpacked helper's, which also names the version folder; the second is the archive's.
    // `notices` is moved from and must not be used afterwards.
    GsudoReceipt receipt{1,
                         offer.Version,
                         GsudoUpdates::HashFile(staging / "gsudo.exe"),
                         offer.Sha256,
                         GsudoUpdates::HashFile(staging / "LICENSE.txt"),
                         std::move(notices),
                         signature.SignerCertificateSha256(),
                         signature.Names()->Subject,
                         signature.Names()->Issuer};
    std::error_code error;
    // Removed before the rename, so the version folder keeps the helper, its licence and the
    // notices but not the archive.
    fs::remove(release, error);
    if (error) {
        Lumapak::Core::ThrowFileFailure(release, error, "Der gsudo-Download kann nicht entfernt werden");
    }

    Step("store");
    const fs::path versionFolder = GsudoUpdates::OwnedPath(gsudoFolder, GsudoUpdates::VersionDirectory(receipt));
    if (!Exists(versionFolder)) {
        // Renames the complete folder in one step, so the version folder does not appear half
        // filled. An existing folder with matching hashes is used as it is, and the staging folder
        // is then left for InstallVerified to remove.
        fs::rename(staging, versionFolder, error);
        if (error) {
            Lumapak::Core::ThrowFileFailure(versionFolder, error,
                                            "Der gsudo-Versionsordner kann nicht angelegt werden");
        }
    } else if (!FolderMatches(versionFolder, receipt)) {
        throw IoError("Der bestehende gsudo-Versionsordner ist nicht unverändert.");
    }

    // The one step that switches copies: readers see the old receipt or the new one, whole.
    Step("activate");
    const fs::path active = GsudoUpdates::OwnedPath(gsudoFolder, GsudoUpdates::ReceiptName);
    if (const auto failure = Lumapak::Platform::WriteFileAtomically(active, GsudoJsonContext::WriteReceipt(receipt))) {
        Lumapak::Core::ThrowFileFailure(active, failure,
                                        "Der gsudo-Installationsnachweis kann nicht geschrieben werden");
    }
    Step("activated");
}

} // namespace

// Replaces the previous observer; an empty function turns reporting off. A step that has already
// copied the old observer still calls it.
void GsudoUpdates::SetStepObserver(std::function<void(std::string_view)> observer) {
    std::lock_guard lock(ObserverMutex());
    Observer() = std::move(observer);
}

// Installs the offer as given, without asking whether it is still current; Install does that
// first. The staging folder is removed on success and on failure alike.
void GsudoUpdates::InstallVerified(const GsudoUpdateOffer& offer, const Runtime::CancellationToken& token) {
    ValidateOffer(offer);
    const fs::path gsudoFolder = Folder();
    if (const auto error = Lumapak::Platform::CreatePrivateFolders(gsudoFolder)) {
        Lumapak::Core::ThrowFileFailure(gsudoFolder, error, "Der gsudo-Ordner kann nicht angelegt werden");
    }
    // Lies inside the gsudo folder so that the later rename to the version folder stays on one
    // file system. The random name keeps parallel installations out of each other's files.
    const fs::path staging = OwnedPath(gsudoFolder, ".staging-" + Guid32());
    std::error_code error;
    // create_directory gives false without an error when the folder already exists, so both
    // results are tested; a folder with unknown contents is not reused.
    if (!fs::create_directory(staging, error) || error) {
        Lumapak::Core::ThrowFileFailure(staging, error ? error : std::make_error_code(std::errc::file_exists),
                                        "Der temporäre gsudo-Ordner kann nicht angelegt werden");
    }
    fs::permissions(staging, fs::perms::owner_all, error);
    try {
        RunInstallation(offer, gsudoFolder, staging, token);
    } catch (...) {
        // The first failure is the one to report; a clean-up that fails after it changes nothing.
        try {
            RemoveStaging(gsudoFolder, staging);
        } catch (const Lumapak::Core::Error&) {
        }
        throw;
    }
    // Finds nothing when the folder became the version folder, and deletes it when a matching
    // version folder was already there.
    RemoveStaging(gsudoFolder, staging);
}

// Validates first, so a malformed offer fails before the network is used, then repeats the check
// against the version now in use. The user may have confirmed the offer some time ago, and it must
// still compare equal in full.
void GsudoUpdates::Install(const GsudoUpdateOffer& offer, const Runtime::CancellationToken& token) {
    ValidateOffer(offer);
    if (CheckForVersion(CurrentVersion(), token) != offer) {
        throw InvalidDataError("Das gsudo-Angebot hat sich geändert. Bitte erneut prüfen.");
    }
    InstallVerified(offer, token);
}

Runtime::Task<void> GsudoUpdates::InstallAsync(GsudoUpdateOffer offer, Runtime::CancellationToken token) {
    // The task owns its offer and token, so the caller's objects may go away while it runs.
    return Runtime::Run([offer = std::move(offer), token] { Install(offer, token); });
}

Runtime::Task<void> GsudoUpdates::InstallVerifiedAsync(GsudoUpdateOffer offer, Runtime::CancellationToken token) {
    return Runtime::Run([offer = std::move(offer), token] { InstallVerified(offer, token); });
}

} // namespace VKZ::UpdateManager::Trust
