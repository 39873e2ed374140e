#include "Vestrel/Tamsel/Core/RestSource.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"

#include "RestTestSupport.h"

#include <gtest/gtest.h>

using namespace Vestrel::Tamsel::Core;
using namespace std::chrono_literals;
using VkzTest::ReadFile;
using VkzTest::WriteFile;
using VkzTest::Rest::Answer;

namespace {

using Info = RestSource::RestInformation;

constexpr const char* StoreAnswer =
    R"({"Data":{"SourceIdentifier":"StoreId","ServerSupportedVersions":["1.9.0","1.1.0"],)"
    R"("RequiredPackageMatchFields":["market"],"UnsupportedPackageMatchFields":["Command"]},"ContinuationToken":null})";

std::vector<std::string> Items(const SharedList<std::string>& list) {
    return list ? *list : std::vector<std::string>{};
}

class RestInformationTest : public VkzTest::Rest::RestSourceTest {
protected:
    std::filesystem::path CachePath() const {
        return SourceStoreManager::SourceStateDir(source_, root_.Path(), false) / "rest_info.json";
    }
    Info Load() { return RestSource::LoadInformation(client_, source_, root_.Path(), false); }
    std::size_t InformationRequests() const {
        std::size_t count = 0;
        for (const auto& request : Requests()) {
            count += request.Target == "/api/information" ? 1 : 0;
        }
        return count;
    }
};

// The answer is asked for once and kept an hour by the clock: not again at 59 minutes, again at 61,
// when the file gets the new expiry.
TEST_F(RestInformationTest, TheAnswerIsKeptForAnHourOfTheClock) {
    Script("GET /api/information", {200, StoreAnswer});
    const Info first = Load();
    EXPECT_EQ(first.SourceIdentifier, "StoreId");
    EXPECT_EQ(Items(first.ServerSupportedVersions), (std::vector<std::string>{"1.9.0", "1.1.0"}));
    EXPECT_EQ(Items(first.RequiredPackageMatchFields), std::vector<std::string>{"market"});
    EXPECT_EQ(Items(first.UnsupportedPackageMatchFields), std::vector<std::string>{"Command"});
    EXPECT_EQ(ReadFile(CachePath()),
              R"({"ExpiresAt":"2024-10-04T01:00:00Z","Value":{"SourceIdentifier":"StoreId",)"
              R"("ServerSupportedVersions":["1.9.0","1.1.0"],"RequiredPackageMatchFields":["market"],)"
              R"("UnsupportedPackageMatchFields":["Command"]}})");
    EXPECT_FALSE(Requests().at(0).Header("Version")) << "the information is asked for without a contract";

    clock_.Advance(59min);
    const Info cached = Load();
    EXPECT_EQ(InformationRequests(), 1u);
    EXPECT_EQ(Items(cached.ServerSupportedVersions), Items(first.ServerSupportedVersions));
    EXPECT_EQ(cached.SourceIdentifier, first.SourceIdentifier);

    clock_.Advance(2min + 500ms);
    Script("GET /api/information", {200, R"({"Data":{"SourceIdentifier":"Other","ServerSupportedVersions":[]}})"});
    EXPECT_EQ(Load().SourceIdentifier, "Other");
    EXPECT_EQ(InformationRequests(), 2u);
    EXPECT_EQ(ReadFile(CachePath()), R"({"ExpiresAt":"2024-10-04T02:01:00.5Z","Value":{"SourceIdentifier":"Other",)"
                                     R"("ServerSupportedVersions":[],"RequiredPackageMatchFields":[],)"
                                     R"("UnsupportedPackageMatchFields":[]}})");
}

// The shapes a server may answer in, read the same way.
TEST_F(RestInformationTest, AnswersAreReadWithOrWithoutTheirDataNode) {
    const struct {
        const char* name;
        const char* body;
        const char* identifier;
        std::vector<std::string> versions;
        std::vector<std::string> required;
    } cases[] = {
        {"data node", StoreAnswer, "StoreId", {"1.9.0", "1.1.0"}, {"market"}},
        {"top level", R"({"SourceIdentifier":"Top","ServerSupportedVersions":["1.10.0"]})", "Top", {"1.10.0"}, {}},
        {"nulls",
         R"({"Data":{"SourceIdentifier":null,"ServerSupportedVersions":[null,"1.0.0"]}})",
         "",
         {"", "1.0.0"},
         {}},
        {"nothing", R"({"Data":{}})", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Info info = RestSource::ReadInformation(c.body);
        EXPECT_EQ(info.SourceIdentifier, c.identifier);
        EXPECT_EQ(Items(info.ServerSupportedVersions), c.versions);
        EXPECT_EQ(Items(info.RequiredPackageMatchFields), c.required);
    }
}

// A failing answer raises and leaves the cache as it was: missing, or the expired one.
TEST_F(RestInformationTest, AFailedFetchWritesNothing) {
    const struct {
        const char* name;
        Answer answer;
        bool requestError;
    } cases[] = {
        {"versions as a text", {200, R"({"Data":{"ServerSupportedVersions":"1.9.0"}})"}, false},
        {"identifier as a number", {200, R"({"SourceIdentifier":7})"}, false},
        {"an item as a number", {200, R"({"RequiredPackageMatchFields":[1]})"}, false},
        {"data as an array", {200, R"({"Data":[]})"}, false},
        {"no JSON", {200, "<html>"}, false},
        {"server error", {503, StoreAnswer}, true},
    };
    for (const bool withOldCache : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withOldCache ? " over an expired cache" : ""));
            std::filesystem::remove(CachePath());
            const std::string old = R"({"ExpiresAt":"2024-10-03T00:00:00Z","Value":{"SourceIdentifier":"Old"}})";
            if (withOldCache) {
                std::filesystem::create_directories(CachePath().parent_path());
                WriteFile(CachePath(), old);
            }
            Script("GET /api/information", c.answer);
            if (c.requestError) {
                try {
                    Load();
                    ADD_FAILURE() << "no error";
                } catch (const Lumapak::Core::Net::HttpRequestError& error) {
                    EXPECT_EQ(error.StatusCode(), 503);
                }
            } else {
                EXPECT_THROW(Load(), Lumapak::Core::InvalidDataError);
            }
            EXPECT_EQ(std::filesystem::exists(CachePath()), withOldCache);
            if (withOldCache) {
                EXPECT_EQ(ReadFile(CachePath()), old);
            }
        }
    }
}

// A cache that cannot be used is asked for afresh and replaced by a valid one; one without
// information is never handed on.
TEST_F(RestInformationTest, AnUnusableCacheCountsAsAbsent) {
    const char* files[] = {
        "{not json",
        R"({"ExpiresAt":"2030-01-01T00:00:00Z"})",
        R"({"ExpiresAt":"2030-01-01T00:00:00Z","Value":null})",
        R"({"ExpiresAt":"2030-01-01T00:00:00Z","Value":{"ServerSupportedVersions":"1.9.0"}})",
        R"({"ExpiresAt":"tomorrow","Value":{"SourceIdentifier":"Cached"}})",
        R"({"Value":{"SourceIdentifier":"Cached"}})",
        R"([])",
        "",
    };
    Script("GET /api/information", {200, StoreAnswer});
    std::filesystem::create_directories(CachePath().parent_path());
    std::size_t expected = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        WriteFile(CachePath(), file);
        EXPECT_EQ(Load().SourceIdentifier, "StoreId");
        EXPECT_EQ(InformationRequests(), ++expected);
        EXPECT_TRUE(RestSource::ReadInfoCache(ReadFile(CachePath())));
    }
    // A valid cache that has not expired is used, members it does not know and all.
    WriteFile(CachePath(), R"({"Extra":1,"ExpiresAt":"2030-01-01T00:00:00.1234567+01:00","Value":{"SourceIdentifier":)"
                           R"("Cached","RequiredPackageMatchFields":null}})");
    EXPECT_EQ(Load().SourceIdentifier, "Cached");
    EXPECT_EQ(InformationRequests(), expected);
}

// The state folder follows the source's identifier when asked, and is created with its parents.
TEST_F(RestInformationTest, TheCacheLivesInTheSourcesStateFolder) {
    Script("GET /api/information", {200, StoreAnswer});
    RestSource::LoadInformation(client_, source_, root_.Path(), true);
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "sources" / "StoreId" / "rest_info.json"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "sources" / "store"));
}

// Requests go to https addresses only; plain http only to the loopback interface and only under
// rules a test sets.
TEST_F(RestInformationTest, OnlyHttpsAddressesAreAskedUnlessATestAllowsLoopbackHttp) {
    const struct {
        const char* address;
        bool withLoopbackRule;
        bool allowed;
    } cases[] = {
        {"https://store.example/api", false, true},
        {"HTTPS://store.example/api", false, true},
        {"http://store.example/api", false, false},
        {"http://store.example/api", true, false},
        {"http://127.0.0.1:8080/api", false, false},
        {"http://127.0.0.1:8080/api", true, true},
        {"http://127.1.2.3/api", true, true},
        {"http://[::1]:80/api", true, true},
        {"http://localhost/api", true, true},
        {"http://127.0.0.1.example/api", true, false},
        {"http://user:secret@10.0.0.1/api", true, false},
        {"ftp://store.example/api", true, false},
        {"file:///etc/passwd", true, false},
        {"store.example/api", true, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        SourceAddressRules rules;
        rules.AllowLoopbackHttp = c.withLoopbackRule;
        if (c.allowed) {
            EXPECT_NO_THROW(rules.RequireAllowed(c.address));
            continue;
        }
        try {
            rules.RequireAllowed(c.address);
            ADD_FAILURE() << "allowed";
        } catch (const Lumapak::Core::InvalidOperationError& error) {
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        }
    }
    EXPECT_FALSE(SourceAddressRules().AllowLoopbackHttp) << "the process's own rules";

    // The fixture's own source, once the rules are those of the process again.
    SourceAddressRules strict;
    ScopedSourceAddressRulesOverride useStrict(strict);
    Script("GET /api/information", {200, StoreAnswer});
    EXPECT_THROW(Load(), Lumapak::Core::InvalidOperationError);
    EXPECT_TRUE(Requests().empty());
}

} // namespace
