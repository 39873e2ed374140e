/*
 * Checks which update configurations the client accepts and what it may install with them. The
 * tests start from a valid configuration, change a part of it and compare the resulting message or
 * flag, so a failure points at the changed part. Validation is called directly and no update check
 * is run, so neither a server nor a state file is needed. The last test applies the same
 * validation to the built-in production settings.
 */
#include "ServiceUpdateTestSupport.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VkzTest::Trust;

namespace {

// Shared by several rules: wrong product, wrong endpoint path or query, and missing, empty or
// overlong lists. The case name in the table tells them apart, not the message.
constexpr const char* kIncomplete =
    "VKZ-Services-Updatekonfiguration ist unvollständig oder gehört zu einem anderen Produkt.";
constexpr const char* kOrigins = "Downloadfreigaben müssen reine HTTPS-Origins sein.";
constexpr const char* kHttps = "VKZ-Updates erfordern eine freigegebene HTTPS-Adresse.";
constexpr const char* kDuplicate = "Doppelte VKZ-Updateschlüssel.";
constexpr const char* kDevKey = "Ein vertrauenswürdig verteilter öffentlicher Produktionsschlüssel fehlt.";

// Returns "" for an accepted configuration. Other exception types pass through and fail the test,
// which is why the test for a key off the curve does not use this helper.
std::string Failure(const ServiceUpdateConfiguration& configuration) {
    try {
        VkzServiceUpdates::ValidateConfiguration(configuration);
    } catch (const Lumapak::Core::InvalidDataError& error) {
        return error.what();
    }
    return "";
}

class ServiceUpdateConfigurationTest : public ::testing::Test {
protected:
    // Changes a fresh valid configuration on each call, so one case cannot affect the next.
    ServiceUpdateConfiguration With(const std::function<void(ServiceUpdateConfiguration&)>& change) const {
        auto configuration = MakeConfiguration(signer_);
        change(configuration);
        return configuration;
    }
    // The list is shared and const, so it is replaced as a whole and not edited in place.
    void Origins(ServiceUpdateConfiguration& c, std::vector<std::string> origins) const {
        c.AllowedOrigins = std::make_shared<const std::vector<std::string>>(std::move(origins));
    }
    // All keys get the same coordinates and differ in their id alone. The case with eight keys is
    // accepted, so duplicates are judged by id and not by key material.
    void Kids(ServiceUpdateConfiguration& c, std::vector<OptionalText> kids) const {
        std::vector<ServiceUpdateKey> keys;
        for (auto& kid : kids)
            keys.push_back({kid, signer_.X(), signer_.Y()});
        c.Keys = std::make_shared<const std::vector<ServiceUpdateKey>>(std::move(keys));
    }
    VkzTest::ServiceUpdateSigner signer_;
};

} // namespace

TEST_F(ServiceUpdateConfigurationTest, EachRuleRefusesWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(ServiceUpdateConfiguration&)> change;
        const char* failure; // "" = accepted
    };
    // Both lists must hold one to eight entries; the nine origins are each valid, so their number
    // is what fails. Ids are compared by exact case: prod-a and Prod-A may stand together, and
    // dev-2026 is refused where Dev-2026 passes. An origin has to be in its plain form, so a
    // written default port :443 is refused while :8443 is accepted.
    const Case cases[] = {
        {"as made", [](auto&) {}, ""},
        {"origin with one slash", [&](auto& c) { Origins(c, {"https://updates.vkz.test/"}); }, ""},
        {"origin with a port", [&](auto& c) { Origins(c, {"https://cdn.vkz.test:8443"}); }, ""},
        {"origin with a path", [&](auto& c) { Origins(c, {"https://updates.vkz.test/downloads"}); }, kOrigins},
        {"origin with a query", [&](auto& c) { Origins(c, {"https://updates.vkz.test?x=1"}); }, kOrigins},
        {"origin with a capital", [&](auto& c) { Origins(c, {"https://Updates.vkz.test"}); }, kOrigins},
        {"origin with the default port", [&](auto& c) { Origins(c, {"https://updates.vkz.test:443"}); }, kOrigins},
        {"origin over http", [&](auto& c) { Origins(c, {"http://updates.vkz.test"}); }, kHttps},
        {"no origins", [&](auto& c) { Origins(c, {}); }, kIncomplete},
        {"absent origins", [](auto& c) { c.AllowedOrigins = nullptr; }, kIncomplete},
        {"nine origins", [&](auto& c) { Origins(c, std::vector<std::string>(9, "https://updates.vkz.test")); },
         kIncomplete},
        {"no keys", [&](auto& c) { Kids(c, {}); }, kIncomplete},
        {"nine keys",
         [&](auto& c) {
             Kids(c, {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"});
         },
         kIncomplete},
        {"eight keys",
         [&](auto& c) {
             Kids(c, {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"});
         },
         ""},
        {"other product", [](auto& c) { c.ProductId = "vkz-other"; }, kIncomplete},
        {"endpoint with a query", [](auto& c) { *c.Endpoint += "?x=1"; }, kIncomplete},
        {"endpoint of another path",
         [](auto& c) { c.Endpoint = "https://updates.vkz.test/v1/products/vkz-other/updates"; }, kIncomplete},
        {"endpoint over http",
         [](auto& c) { c.Endpoint = "http://updates.vkz.test/v1/products/vkz-update-manager/updates"; }, kHttps},
        {"ids differing in case",
         [&](auto& c) {
             Kids(c, {"prod-a", "Prod-A"});
         },
         ""},
        {"same id twice",
         [&](auto& c) {
             Kids(c, {"prod-a", "prod-a"});
         },
         kDuplicate},
        {"development key", [&](auto& c) { Kids(c, {"dev-2026"}); }, kDevKey},
        {"capital development key", [&](auto& c) { Kids(c, {"Dev-2026"}); }, ""},
        {"blank key id", [&](auto& c) { Kids(c, {"  "}); }, kDevKey},
        {"absent key id", [&](auto& c) { Kids(c, {std::nullopt}); }, kDevKey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Failure(With(c.change)), c.failure) << c.name;
    }
}

TEST_F(ServiceUpdateConfigurationTest, AKeyOffTheCurveFailsWithTheCryptographicError) {
    auto configuration = MakeConfiguration(signer_);
    // Builds the number 1 as 32 bytes, 31 zeros and a final 1. The zeros come from the count
    // constructor because a plain literal would end at the first one. Length and encoding are
    // right, so the key fails as a point and not for its form.
    const std::string one = VkzServiceUpdates::Encode(std::string(31, '\0') + "\x01");
    configuration.Keys =
        std::make_shared<const std::vector<ServiceUpdateKey>>(std::vector<ServiceUpdateKey>{{"prod", one, one}});
    EXPECT_THROW(VkzServiceUpdates::ValidateConfiguration(configuration), Lumapak::Core::CryptographicError);
}

TEST_F(ServiceUpdateConfigurationTest, InstallFlagsFollowPublisherHashAndMetadataKind) {
    struct Case {
        bool msi;
        OptionalText publisher;
        OptionalText hash;
        bool canInstall;
        bool canInstallMsi;
    };
    // The metadata kind decides which field counts. Without MSI metadata a publisher that is not
    // blank is enough, and a hash does not help. With it, the hash must be 64 hex digits in either
    // case: 63 digits fail, and so do 63 digits plus an x. No row allows both kinds of install.
    const Case cases[] = {
        {false, "Morvane Solutions", std::nullopt, true, false},
        {false, "   ", std::nullopt, false, false},
        {false, std::nullopt, std::string(64, 'a'), false, false},
        {true, "Morvane Solutions", std::nullopt, false, false},
        {true, std::nullopt, std::string(64, 'A'), false, true},
        {true, std::nullopt, std::string(63, 'a'), false, false},
        {true, std::nullopt, std::string(63, 'a') + "x", false, false},
    };
    for (const auto& c : cases) {
        auto configuration = MakeConfiguration(signer_, "https://updates.vkz.test", c.msi);
        configuration.Publisher = c.publisher;
        configuration.MsiPublisherCertificateSha256 = c.hash;
        // Neither the constructor nor the two flags need the data folder, so the path does not
        // have to exist.
        const VkzServiceUpdates client(configuration, "/unused");
        EXPECT_EQ(client.CanInstallUpdates(), c.canInstall) << c.msi << c.publisher.value_or("-");
        EXPECT_EQ(client.CanInstallMsi(), c.canInstallMsi) << c.msi << c.hash.value_or("-");
    }
}

TEST_F(ServiceUpdateConfigurationTest, TheProductionClientIsCompleteAndOnlyAnnounces) {
    const auto client = VkzServiceUpdates::CreateProduction("/data", true);
    const auto& configuration = client.Configuration();
    EXPECT_NO_THROW(VkzServiceUpdates::ValidateConfiguration(configuration));
    EXPECT_TRUE(configuration.RequestMsiMetadata);
    ASSERT_EQ(configuration.Keys->size(), 1u);
    EXPECT_EQ((*configuration.Keys)[0].Kid, "vkz-update-2026-01");
    EXPECT_EQ((*configuration.Keys)[0].X->size(), 43u);
    // The one permitted download origin is derived from the endpoint, so changing the production
    // endpoint without the list fails here.
    EXPECT_EQ(*configuration.AllowedOrigins,
              std::vector<std::string>{VkzServiceUpdates::Https(configuration.Endpoint).SchemeAndAuthority()});
    // With MSI metadata requested, a valid certificate hash would switch MSI installs on. Both
    // flags must be off, so the production client can report an update but not install it.
    EXPECT_FALSE(client.CanInstallUpdates());
    EXPECT_FALSE(client.CanInstallMsi());
    // Fixes the place of the state file below the data folder. If it moved, existing installations
    // would lose their stored sequence and start again without one.
    EXPECT_EQ(client.StatePath(), std::filesystem::path("/data/VkzServices/services-update-state.json"));
}
