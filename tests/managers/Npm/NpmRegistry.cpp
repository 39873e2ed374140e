/*
 * Serves a small npm registry from memory and prepares the environment that makes npm use it. The
 * registry's constructor packs each described version with tar, keeps the bytes by request path
 * and only then starts the server. Each request is decoded and matched in turn against search,
 * tarballs and package documents, with 404 for the rest. Documents are put together on request
 * because their tarball links need the running server's address. The sandbox takes that address,
 * so the registry must exist first.
 */
#include "NpmRegistry.h"

#include <cstdlib>
#include <stdexcept>

namespace NpmTest {

namespace {

// npm escapes the slash of a scoped name, so "/@vkz%2fscoped-util" has to become
// "/@vkz/scoped-util" before it can match a package. A '%' without two characters after it is
// copied as it is, and '+' is not turned into a space.
std::string Decode(std::string_view target) {
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size()) {
            out += static_cast<char>(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += target[i];
        }
    }
    return out;
}

// Nothing is escaped, so the text must not contain quotes or backslashes.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The scope stays in the folder part but not in the file name: "@vkz/scoped-util" at 2.0.0 gives
// "/@vkz/scoped-util/-/scoped-util-2.0.0.tgz".
std::string TarballPath(const std::string& name, const std::string& version) {
    const auto slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return "/" + name + "/-/" + base + "-" + version + ".tgz";
}

// Used both for package.json in the tarball and for the version's entry in the document, so the
// two agree. The closing brace must stay the last character, since Document() cuts it off.
std::string Manifest(const PublishedPackage& package, const PublishedVersion& version) {
    std::string text = "{\"name\": " + Quoted(package.Name) + ", \"version\": " + Quoted(version.Version);
    if (!version.ExtraManifest.empty()) {
        text += ", " + version.ExtraManifest;
    }
    return text + "}";
}

} // namespace

NpmRegistry::NpmRegistry(std::vector<PublishedPackage> packages) : packages_(std::move(packages)) {
    for (auto& package : packages_) {
        // A package without a latest tag must have at least one version, because back() needs one.
        if (package.Latest.empty()) {
            package.Latest = package.Versions.back().Version;
        }
        for (const auto& version : package.Versions) {
            // The number of tarballs so far names the folder, so the three versions of the tests'
            // packages go to folders 0, 1 and 2.
            const auto root = folder_ / (std::to_string(tarballs_.size()));
            VkzTest::WriteFile(root / "package" / "package.json", Manifest(package, version));
            VkzTest::WriteFile(root / "package" / "index.js", "module.exports = 1;\n");
            const auto archive = root / "package.tgz";
            // With -C the entries start at "package/", the top folder npm expects in a tarball,
            // instead of the temporary path.
            const std::string command = "tar -czf '" + archive.string() + "' -C '" + root.string() + "' package";
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("tar failed");
            }
            tarballs_[TarballPath(package.Name, version.Version)] = VkzTest::ReadFile(archive);
        }
    }
    // Started last because Answer() reads packages_ and tarballs_, which stay unchanged from here
    // on. Only the atomic search switch can change while requests are served.
    server_ = std::make_unique<VkzTest::Http::LoopbackServer>(
        [this](const VkzTest::Http::Request& request) { return Answer(request); }, 1000, std::chrono::seconds(280));
}

std::vector<std::string> NpmRegistry::Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_->Requests()) {
        targets.push_back(request.Target);
    }
    return targets;
}

std::string NpmRegistry::Document(const PublishedPackage& package) const {
    std::string versions;
    std::string times;
    int month = 0;
    for (const auto& version : package.Versions) {
        const std::string manifest = Manifest(package, version);
        const std::string tarball = server_->Url(TarballPath(package.Name, version.Version));
        // Drops the manifest's final brace to append "dist" to the same object. The two braces at
        // the end then close "dist" and the version.
        versions += (versions.empty() ? "" : ", ") + Quoted(version.Version) + ": " +
                    manifest.substr(0, manifest.size() - 1) + ", \"dist\": {\"tarball\": " + Quoted(tarball) + "}}";
        // The counter gives the first version 2024-01 and the second 2024-02. The fixed zero
        // before it leaves room for one digit, so it suits up to nine versions.
        times += ", " + Quoted(version.Version) + ": \"2024-0" + std::to_string(++month % 10) + "-01T00:00:00.000Z\"";
    }
    return "{\"name\": " + Quoted(package.Name) + ", \"dist-tags\": {\"latest\": " + Quoted(package.Latest) +
           "}, \"time\": {\"created\": \"2024-01-01T00:00:00.000Z\"" + times + "}, \"versions\": {" + versions + "}}";
}

std::string NpmRegistry::SearchAnswer(std::string_view text) const {
    std::string objects;
    for (const auto& package : packages_) {
        // A plain, case-sensitive substring match on the name; an empty text matches every
        // package.
        if (package.Name.find(text) == std::string::npos) {
            continue;
        }
        objects +=
            (objects.empty() ? "" : ", ") + std::string("{\"package\": {\"name\": ") + Quoted(package.Name) +
            ", \"version\": " + Quoted(package.Latest) +
            ", \"description\": \"test\", \"date\": \"2024-01-01T00:00:00.000Z\", \"keywords\": [], \"links\": {}, "
            "\"publisher\": {\"username\": \"vkz\", \"email\": \"vkz@example.invalid\"}, \"maintainers\": "
            "[{\"username\": \"vkz\", \"email\": \"vkz@example.invalid\"}]}, \"score\": {\"final\": "
            "1, \"detail\": {\"quality\": 1, \"popularity\": 1, \"maintenance\": 1}}, \"searchScore\": 1}";
    }
    return "{\"objects\": [" + objects + "], \"total\": 1, \"time\": \"Mon, 01 Jan 2024 00:00:00 GMT\"}";
}

std::optional<std::string> NpmRegistry::Answer(const VkzTest::Http::Request& request) const {
    using VkzTest::Http::Response;
    const std::string target = Decode(request.Target);
    const auto query = target.find('?');
    // Without a '?' the position is npos, and substr then takes the whole target.
    const std::string path = target.substr(0, query);
    // Must come before the normal search branch, which would otherwise answer the same path.
    if (path == "/-/v1/search" && searchDisabled_) {
        return Response(404, "Not Found", "{\"error\": \"Search is not available here\"}",
                        {{"Content-Type", "application/json"}});
    }
    if (path == "/-/v1/search") {
        const auto start = target.find("text=");
        const auto end = target.find('&', start);
        // For "text=demo&size=20" this cuts out "demo". Without a following '&' the computed
        // length is huge and substr stops at the end of the target.
        const std::string text = start == std::string::npos ? "" : target.substr(start + 5, end - start - 5);
        return Response(200, "OK", SearchAnswer(text), {{"Content-Type", "application/json"}});
    }
    if (const auto tarball = tarballs_.find(path); tarball != tarballs_.end()) {
        return Response(200, "OK", tarball->second, {{"Content-Type", "application/octet-stream"}});
    }
    for (const auto& package : packages_) {
        // The name is compared with its scope, which works only because the target was decoded
        // above.
        if (path == "/" + package.Name) {
            return Response(200, "OK", Document(package), {{"Content-Type", "application/json"}});
        }
    }
    return Response(404, "Not Found", "{\"error\": \"Not found\"}", {{"Content-Type", "application/json"}});
}

NpmSandbox::NpmSandbox(const std::string& registryUrl) {
    // A global prefix always has its lib folder; npm list fails without one.
    std::filesystem::create_directories(prefix_ / "lib");
    // npm ranks npm_config_ variables above its npmrc files. The two configuration paths name
    // files in a fresh folder that are not created here, so no settings come from them.
    const std::pair<const char*, std::string> values[] = {
        {"npm_config_registry", registryUrl},
        {"npm_config_prefix", prefix_.Path().string()},
        {"npm_config_cache", cache_.Path().string()},
        {"npm_config_userconfig", (config_ / "user.npmrc").string()},
        {"npm_config_globalconfig", (config_ / "global.npmrc").string()},
        {"npm_config_audit", "false"},
        {"npm_config_fund", "false"},
        {"npm_config_update_notifier", "false"},
        {"npm_config_loglevel", "error"},
    };
    for (const auto& [name, value] : values) {
        // Each override lives as long as the sandbox, so every npm started in that time inherits
        // it.
        variables_.push_back(std::make_unique<VkzTest::ScopedEnv>(name, value));
    }
}

} // namespace NpmTest
