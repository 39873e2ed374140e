#pragma once
// A gsudo release world for tests: a test certificate authority that the verifier trusts through
// SSL_CERT_FILE, signed gsudo.exe images with a product version, release archives of any layout
// (hostile ones included) built with libzip, and a loopback release service whose routes a test
// sets. Nothing comes from a real gsudo release.

#include "AuthenticodeTestKit.h"
#include "LoopbackHttp.h"
#include "PeTestImages.h"
#include "TestSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Platform/PathText.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <zip.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace VkzTest::Gsudo {

using namespace VKZ::UpdateManager::Trust;
namespace fs = std::filesystem;

inline constexpr const char* kPublisher = "Test gsudo Publisher";

inline std::string Sha256Hex(std::string_view bytes, bool upper = true) {
    namespace Sha256 = Lumapak::Core::Security::Sha256;
    const auto digest = Sha256::Of(bytes);
    return upper ? Sha256::HexUpper(digest) : Sha256::HexLower(digest);
}

// The Unix file type of a symbolic link in an entry's mode bits (S_IFLNK), which archives carry
// whatever system made them.
inline constexpr unsigned kUnixSymbolicLink = 0120000u;

// One archive entry; a link entry stores its target as its data.
struct ZipEntry {
    std::string Name;
    std::string Data;
    bool Link = false;
};

// A ZIP archive of the entries in order. Names may repeat: a repeated name is written under a
// stand-in of the same length and put back in the finished bytes, since libzip refuses to write one.
inline std::string MakeZip(const fs::path& folder, const std::vector<ZipEntry>& entries) {
    const fs::path path = folder / ("archive-" + std::to_string(std::rand()) + ".zip");
    int code = 0;
    zip_t* archive = zip_open(Lumapak::Platform::PathToUtf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr)
        throw std::runtime_error("zip_open failed");
    std::map<std::string, int> seen;
    std::vector<std::pair<std::string, std::string>> restore;
    for (const auto& entry : entries) {
        std::string name = entry.Name;
        if (seen[entry.Name]++ > 0) {
            name.back() = static_cast<char>('#' + seen[entry.Name]);
            restore.emplace_back(name, entry.Name);
        }
        zip_source_t* source = zip_source_buffer(archive, entry.Data.data(), entry.Data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            throw std::runtime_error(std::string("zip_file_add failed: ") + zip_strerror(archive));
        if (entry.Link)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (kUnixSymbolicLink | 0777u) << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close failed");
    std::string bytes = ReadFile(path);
    for (const auto& [standIn, name] : restore) {
        for (auto at = bytes.find(standIn); at != std::string::npos; at = bytes.find(standIn, at + 1))
            bytes.replace(at, name.size(), name);
    }
    return bytes;
}

inline std::string LicenseText() {
    return "MIT License\n\nCopyright (c) " + std::string(kPublisher) + "\n\nPermission is hereby granted...\n";
}

// A release world in a temporary folder: its data directory, its authority and publisher, and a
// loopback server answering each path from a table.
class World {
public:
    World()
        : root_(dir_ / "root", "gsudo Test Root", "ec"),
          publisher_(
              root_.IssueSigner("publisher", std::string("/O=Test/CN=") + kPublisher, Authenticode::CurrentValidity())),
          anchors_("SSL_CERT_FILE", root_.Certificate().string()), noFolder_("SSL_CERT_DIR", dir_.Path().string()),
          server_([this](const Http::Request& request) { return Answer(request); }, 64, std::chrono::seconds(120)) {
        fs::create_directories(dir_ / "data");
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(dir_ / "data");
        sources_ = {server_.Url("/api/latest"), server_.Url("/download/"), server_.Url("/raw/"), kPublisher};
    }
    ~World() {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
        GsudoUpdates::SetStepObserver({});
    }

    fs::path Folder() const { return dir_ / "data" / "GsudoUpdates"; }
    const fs::path& Dir() const { return dir_.Path(); }
    Authenticode::Authority& Root() { return root_; }
    const Authenticode::Signer& Publisher() const { return publisher_; }
    const GsudoSources& Sources() const { return sources_; }

    // A gsudo.exe image whose product version is `productVersion`, signed by `signer` (the
    // publisher unless given).
    std::string Executable(const std::string& productVersion, const Authenticode::Signer* signer = nullptr) {
        using namespace PeTest;
        std::u16string version(productVersion.begin(), productVersion.end());
        const Bytes resource = VersionResource({Table(u"040904b0", {Text(u"ProductVersion", version)})});
        const Image image = BuildImage(ImageWithResources({ResourceSpec{16, 1, resource}}));
        const fs::path in = dir_ / ("gsudo-" + std::to_string(++images_) + ".unsigned.exe");
        const fs::path out = dir_ / ("gsudo-" + std::to_string(images_) + ".exe");
        WriteFile(in, std::string(image.Data.begin(), image.Data.end()));
        Authenticode::Authority::Sign(signer ? *signer : publisher_, in, out);
        return ReadFile(out);
    }

    // The archive layout of a release: the helper, the licence files in the root and a folder.
    std::vector<ZipEntry> Layout(const std::string& version) {
        return {{"x64/gsudo.exe", Executable(version + "+Branch.main")},
                {"x86/gsudo.exe", "x86 build"},
                {"LICENSE.txt", LicenseText()},
                {"x64/THIRD-PARTY-NOTICES.txt", "third party notices"}};
    }

    // Serves `archive` and the licence for `version` and gives the matching offer.
    GsudoUpdateOffer Publish(const std::string& version, const std::string& archive,
                             const std::string& license = LicenseText()) {
        Route("/download/v" + version + "/gsudo.portable.zip", Http::Response(200, "OK", archive));
        Route("/raw/v" + version + "/LICENSE.txt", Http::Response(200, "OK", license));
        return {version, sources_.DownloadLocation + "v" + version + "/gsudo.portable.zip", Sha256Hex(archive),
                static_cast<std::int64_t>(archive.size())};
    }
    GsudoUpdateOffer Publish(const std::string& version) {
        return Publish(version, MakeZip(dir_.Path(), Layout(version)));
    }

    // The release document naming `offer` as the latest release.
    static std::string ReleaseDocument(const GsudoUpdateOffer& offer) {
        return R"({"tag_name":"v)" + offer.Version +
               R"(","draft":false,"prerelease":false,"assets":[{"name":"gsudo.portable.zip","browser_download_url":")" +
               offer.Url + R"(","digest":"sha256:)" + offer.Sha256 + R"(","size":)" + std::to_string(offer.Size) +
               "}]}";
    }

    void Route(const std::string& path, std::optional<std::string> answer) {
        std::lock_guard lock(lock_);
        routes_[path] = std::move(answer);
    }
    std::vector<Http::Request> Requests() const { return server_.Requests(); }

private:
    std::optional<std::string> Answer(const Http::Request& request) {
        std::lock_guard lock(lock_);
        const auto found = routes_.find(request.Target);
        if (found == routes_.end())
            return Http::Response(404, "Not Found", "");
        return found->second;
    }

    TempDir dir_;
    Authenticode::Authority root_;
    Authenticode::Signer publisher_;
    ScopedEnv anchors_;
    ScopedEnv noFolder_;
    std::mutex lock_;
    std::map<std::string, std::optional<std::string>> routes_;
    Http::LoopbackServer server_;
    GsudoSources sources_;
    ScopedGsudoSourcesOverride sourcesInEffect_{sources_};
    int images_ = 0;
};

} // namespace VkzTest::Gsudo
