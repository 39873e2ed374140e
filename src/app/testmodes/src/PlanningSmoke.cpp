/*
 * Exercises planning and update verification in one straight run, using objects made in memory and
 * a vectors file read from disk. Run goes from the profile round trip over the retry options to a
 * token it signs itself, and calls VerifyBackendVectors last, only if the earlier results were
 * right. Both halves build their settings with Configuration and hand them to VkzServiceUpdates,
 * first to validate and then to verify. Wrong results come back as false, while unexpected
 * refusals travel to the caller as exceptions.
 */
#include "VKZ/UpdateManager/TestModes/PlanningSmoke.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/Binding.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"
#include "VKZ/UpdateManager/Core/ProfilePlanner.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Trust/P256SigningKey.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateJsonContext.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <boost/json.hpp>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::TestModes {

namespace Core = VKZ::UpdateManager::Core;
namespace Trust = VKZ::UpdateManager::Trust;
namespace Packages = Lumapak::PackageEngine::Packages;
using Lumapak::Core::CryptographicError;
using Lumapak::Core::InvalidDataError;
using Lumapak::Core::KeyNotFoundError;

namespace {

// The same key identifier stands in kHeader as "kid"; change both together, or the header names a
// key the configuration does not hold.
constexpr std::string_view kKeyId = "native-test-update";
constexpr std::string_view kEndpoint = "https://updates.vkz-selfcheck.test/v1/products/vkz-update-manager/updates";
constexpr std::string_view kDownloadOrigin = "https://downloads.vkz-selfcheck.test";
// The protected header as the service writes it: these members, in this order, no blanks.
constexpr std::string_view kHeader = R"({"alg":"ES256","kid":"native-test-update","typ":"vkz-update+jwt"})";

// RAND_bytes reports success only with 1, so any other result raises an error instead of handing
// on the zero-filled buffer.
std::string RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw CryptographicError("No random bytes for the nonce.");
    }
    return bytes;
}

// Allows exactly one origin and one key: the count 1 in each make_shared call builds a vector with
// a single element. Both lists are shared as const, so copies of the configuration can refer to
// them without changing them.
Trust::ServiceUpdateConfiguration Configuration(std::string_view endpoint, std::string_view origin,
                                                std::string_view publisher, Trust::ServiceUpdateKey key) {
    Trust::ServiceUpdateConfiguration configuration;
    configuration.Endpoint = std::string(endpoint);
    configuration.ProductId = std::string(Trust::VkzServiceUpdates::ProductIdentifier);
    configuration.AllowedOrigins = std::make_shared<const std::vector<std::string>>(1, std::string(origin));
    configuration.Publisher = std::string(publisher);
    configuration.Keys = std::make_shared<const std::vector<Trust::ServiceUpdateKey>>(1, std::move(key));
    return configuration;
}

// Members of the vectors file: a missing one is KeyNotFoundError, one of another kind the JSON
// library's error.
const boost::json::value& Member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    if (value == nullptr) {
        throw KeyNotFoundError("The vectors file lacks \"" + std::string(name) + "\".");
    }
    return *value;
}

std::string Text(const boost::json::object& object, std::string_view name) {
    return std::string(Member(object, name).as_string());
}

// Accepts only a number the JSON library holds as a signed 64-bit integer; one held as a double,
// such as 1.0, raises its error.
std::int64_t Integer(const boost::json::object& object, std::string_view name) {
    return Member(object, name).as_int64();
}

} // namespace

// Only composes the paths; nothing is checked or opened here, so a missing vectors file shows up
// first in VerifyBackendVectors.
PlanningSmoke::PlanningSmoke(std::filesystem::path testRoot)
    : interpreter_(testRoot / "native-fixture" / "python.exe"),
      vectorsFile_(testRoot / "source" / "docs" / "vkz" / "fixtures" / "service-update-vectors.json") {}

// The steps build on each other: the package and row of step 1 serve the retry check, and the
// token of the signing step is used again for the nonce check. The first wrong result returns
// false and skips the rest.
bool PlanningSmoke::Run() const {
    // 1. A profile of one inventory row through export and import.
    const auto pip = std::make_shared<Lumapak::PackageEngine::Pip::Pip>(interpreter_);
    Packages::OverridenInstallationOptions overrides;
    overrides.Scope = "machine";
    const auto package = std::make_shared<Packages::Package>("VKZ fixture", "vkz-fixture", "1.0.0", "2.0.0",
                                                             pip->Properties().DefaultSource, pip, overrides);
    const Core::InventoryRow row(package, "Python fixture", false);
    const auto exported = Core::StateStore::ExportProfile(Core::ProfilePlanner::FromInventory("Native plan", {row}));
    const auto imported = Core::StateStore::ImportProfile(exported);
    // Must precede the front() call below, which is undefined on an empty list.
    if (imported.Packages.empty()) {
        throw InvalidDataError("The imported profile holds no package.");
    }
    // The row was made from a package of this interpreter with machine scope; an empty Environment
    // after the import means that the profile lost which environment the package belongs to.
    if (imported.Packages.front().Environment.empty()) {
        return false;
    }

    // 2. The retry of a failed update keeps the version it asked for.
    const auto& identity = package->Identity();
    // The entry is filled by hand from the same package and row, so its identity matches the row
    // passed to RetryOptions. The requested version stands in both TargetVersion and Target.
    Core::HistoryEntry failed;
    failed.Id = Lumapak::Core::Text::Guid::NewGuid();
    failed.Time = Lumapak::Core::Text::DateTimeOffset::Local(std::chrono::system_clock::now());
    failed.Identity = row.PolicyKey();
    failed.PackageId = package->Id();
    failed.ManagerId = pip->Id();
    failed.Operation = "Update";
    failed.InstalledVersion = "1.0.0";
    failed.TargetVersion = "2.0.0";
    failed.Status = "Fehlgeschlagen";
    failed.Target = Core::HistoryTarget{identity.Source(), identity.Context(), "2.0.0", ""};
    const auto options =
        Core::VkzWorkspace::RetryOptions(failed, row, Lumapak::PackageEngine::Enums::OperationType::Update);
    // The package has 1.0.0 installed and 2.0.0 on offer; the retry has to name 2.0.0 explicitly,
    // and an empty version fails here too.
    if (options.Version() != "2.0.0") {
        return false;
    }

    // 3.-7. Metadata signed with a fresh key verifies.
    const auto signingKey = Trust::P256SigningKey::Generate();
    // Only the public coordinates X and Y go into the configuration; the private part stays in
    // signingKey, which is used just for SignRaw.
    const Trust::ServiceUpdateKey key{std::string(kKeyId), Trust::VkzServiceUpdates::Encode(signingKey.X()),
                                      Trust::VkzServiceUpdates::Encode(signingKey.Y())};
    const auto configuration = Configuration(kEndpoint, kDownloadOrigin, "VKZ fixture", key);
    // Whole seconds since the epoch from the program's replaceable clock. The one value serves as
    // issue time and as verification time, so a slow run cannot push the token past its expiry.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         Lumapak::Core::Runtime::Clock::Current().UtcNow().time_since_epoch())
                         .count();
    const std::string nonce = Trust::VkzServiceUpdates::Encode(RandomBytes(32));
    Trust::ServiceUpdateClaims claims;
    claims.V = 1;
    claims.Iss = "vkz-services";
    claims.Aud = "vkz-updates";
    claims.ProductId = configuration.ProductId;
    claims.Channel = "stable";
    claims.Platform = "windows";
    claims.Arch = "x64";
    claims.CurrentVersion = "0.5.0";
    claims.Nonce = nonce;
    claims.Sequence = 1;
    claims.Iat = now;
    // The token lives for 600 seconds: issued at 1000, it would expire at 1600, and it is verified
    // as of 1000.
    claims.Exp = now + 600;
    // The signature covers the two encoded parts with the dot between them. The same string is
    // signed and placed in the token, so the claims are written only once and cannot differ
    // between the two.
    const std::string signingInput = Trust::VkzServiceUpdates::Encode(kHeader) + "." +
                                     Trust::VkzServiceUpdates::Encode(Trust::ServiceUpdateJsonContext::Write(claims));
    const std::string token = signingInput + "." + Trust::VkzServiceUpdates::Encode(signingKey.SignRaw(signingInput));
    Trust::VkzServiceUpdates::ValidateConfiguration(configuration);
    // A refusal raises and ends Run, so reaching the next line means the token verified. The
    // minimum sequence 1 equals the claim's Sequence, which tests the lowest value that is still
    // accepted.
    const auto verified = Trust::VkzServiceUpdates::VerifySignedMetadata(token, configuration, "0.5.0", nonce, now, 1);

    // 8. The same token answers no other request.
    Trust::VkzServiceUpdates::ValidateConfiguration(configuration);
    // Only the nonce differs from the accepted call, so the refusal can be put down to it. An
    // exception that is not an InvalidDataError leaves Run.
    try {
        (void)Trust::VkzServiceUpdates::VerifySignedMetadata(
            token, configuration, "0.5.0", Trust::VkzServiceUpdates::Encode(std::string(32, '\0')), now, 1);
        return false;
    } catch (const InvalidDataError&) {
        // The refusal the check expects: the answer does not match the request.
    }

    // 9.
    return !verified.Release && verified.Sequence == 1 && VerifyBackendVectors();
}

// Takes the time from each vector instead of the clock, so the stored tokens give the same result
// on any day.
bool PlanningSmoke::VerifyBackendVectors() const {
    std::string text;
    if (const auto error = Lumapak::Platform::ReadWholeFile(vectorsFile_, text)) {
        Lumapak::Core::ThrowFileFailure(vectorsFile_, error, "The vectors file cannot be read");
    }
    const auto document = Lumapak::Core::Json::ParseJson(text);
    // The references taken from here on point into document, which therefore has to outlive the
    // loop.
    const auto& vectors = Member(document.as_object(), "vectors").as_array();
    int refused = 0;
    for (const auto& element : vectors) {
        const auto& vector = element.as_object();
        const auto& jwk = Member(vector, "publicJwk").as_object();
        const auto& expected = Member(vector, "expected").as_object();
        const Trust::ServiceUpdateKey key{Text(jwk, "kid"), Text(jwk, "x"), Text(jwk, "y")};
        const auto currentVersion = Text(expected, "currentVersion");
        const auto nonce = Text(expected, "nonce");
        const auto now = Integer(expected, "now");
        const auto minimumSequence = Integer(expected, "minimumSequence");
        // The endpoint, origin and publisher are the class constants; only the key comes from the
        // vector. A vectors file made for other values would not match this configuration.
        const auto configuration = Configuration(VectorsEndpoint, VectorsOrigin, VectorsPublisher, key);

        Trust::VkzServiceUpdates::ValidateConfiguration(configuration);
        (void)Trust::VkzServiceUpdates::VerifySignedMetadata(Text(vector, "token"), configuration, currentVersion,
                                                             nonce, now, minimumSequence);

        Trust::VkzServiceUpdates::ValidateConfiguration(configuration);
        // The genuine token was accepted just above with identical arguments, so a refusal here
        // comes from the changed token. Catching only CryptographicError keeps other kinds of
        // refusal from being counted.
        try {
            (void)Trust::VkzServiceUpdates::VerifySignedMetadata(Text(vector, "tamperedToken"), configuration,
                                                                 currentVersion, nonce, now, minimumSequence);
            return false;
        } catch (const CryptographicError&) {
            ++refused; // refused for its signature, as it must be
        }
    }
    // Guards against an empty or shortened file: no vectors give 0 and one gives 1, both false. A
    // third vector gives 3 and fails as well, so adding one means changing this number.
    return refused == 2;
}

} // namespace VKZ::UpdateManager::TestModes
