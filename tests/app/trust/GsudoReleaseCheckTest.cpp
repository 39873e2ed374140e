// The gsudo release check: the offer a release document makes, and the bounded, timed exchange
// with a loopback release service.

#include "GsudoTestKit.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/ManualClock.h"

#include <gtest/gtest.h>

using namespace VkzTest::Gsudo;
using Lumapak::Core::InvalidDataError;
namespace Http = VkzTest::Http;
namespace Runtime = Lumapak::Core::Runtime;

namespace {

// Expected message for a digest, address or size that fails the checks. The table compares it with
// the exception text character by character, so a changed wording in the checker must be changed
// here too.
constexpr const char* kInvalid = "Die Herkunft oder der Prüfhash des gsudo-Angebots ist ungültig.";
// Expected message when the number of assets with the exact package name is not one, whether none
// match or two do.
constexpr const char* kAsset = "Das eindeutige originale gsudo-Paket fehlt.";
// SHA-256 text is 64 hex digits, so this value passes the format check without belonging to real
// data.
const std::string kHash = std::string(64, 'a');
// Starts with the download location the fixture sets and carries the version 2.7.0; rows that keep
// this address must therefore use that version to get an offer.
const std::string kUrl = "https://dl.test/v2.7.0/gsudo.portable.zip";

// One entry of the assets array. Digest and size are pasted in as raw JSON, so a caller supplies
// the quotes itself and can also pass null or a bare number.
std::string Asset(const std::string& name = "gsudo.portable.zip", const std::string& url = kUrl,
                  const std::string& digest = R"("sha256:)" + kHash + R"(")", const std::string& size = "4096") {
    return R"({"name":")" + name + R"(","browser_download_url":")" + url + R"(","digest":)" + digest + R"(,"size":)" +
           size + "}";
}
// Wraps ready-made entries in a release document. Several assets are passed joined by commas, and
// the extra body member shows that unknown members do no harm.
std::string Release(const std::string& tag, const std::string& assets, bool draft = false, bool prerelease = false) {
    return R"({"tag_name":")" + tag + R"(","draft":)" + (draft ? "true" : "false") + R"(,"prerelease":)" +
           (prerelease ? "true" : "false") + R"(,"assets":[)" + assets + "],\"body\":\"ignored\"}";
}

// Parsing needs no server, only source locations to compare addresses with. The sources are
// declared before the override because members are built in declaration order and the override
// takes them as its argument.
class GsudoOfferTest : public ::testing::Test {
protected:
    GsudoOfferTest() : sources_{"https://api.test/latest", "https://dl.test/", "https://raw.test/", kPublisher} {}
    GsudoSources sources_;
    ScopedGsudoSourcesOverride inEffect_{sources_};
};

// Each variant of a release document against the current version: an offer, none, or the refusal.
TEST_F(GsudoOfferTest, ReleaseDocumentsGiveTheirOfferOrRefusal) {
    // The offer carries the version without its leading v and the digest without the sha256:
    // prefix.
    const GsudoUpdateOffer offer{"2.7.0", kUrl, kHash, 4096};
    struct Case {
        const char* name;
        std::string document;
        std::string current;
        // Empty both for a release that is quietly passed over and for a refusal; the failure text
        // tells the two apart.
        std::optional<GsudoUpdateOffer> offer;
        // The exact exception text, or empty when the call must return normally.
        std::string failure;
    };
    // Unusable tags, drafts, pre-releases and versions that are not newer give no offer, while an
    // unreadable installed version or a faulty asset raises an error. The size limit is inclusive:
    // 64 * 1024 * 1024 = 67108864 bytes pass and 67108865 are refused.
    const Case cases[] = {
        {"tag with v", Release("v2.7.0", Asset()), "2.6.1", offer, ""},
        {"tag without v", Release("2.7.0", Asset()), "2.6.1", offer, ""},
        {"upper-case V", Release("V2.7.0", Asset()), "2.6.1", std::nullopt, ""},
        {"suffix", Release("2.7.0-rc1", Asset()), "2.6.1", std::nullopt, ""},
        {"four parts", Release("2.7.0.1", Asset()), "2.6.1", std::nullopt, ""},
        {"draft", Release("v2.7.0", Asset(), true), "2.6.1", std::nullopt, ""},
        {"pre-release", Release("v2.7.0", Asset(), false, true), "2.6.1", std::nullopt, ""},
        {"equal version", Release("v2.7.0", Asset()), "2.7.0", std::nullopt, ""},
        {"older version", Release("v2.7.0", Asset()), "2.8.0", std::nullopt, ""},
        {"current of four parts", Release("v2.7.0", Asset()), "2.6.1.0", std::nullopt,
         "Die installierte gsudo-Version ist nicht lesbar."},
        {"two assets", Release("v2.7.0", Asset() + "," + Asset()), "2.6.1", std::nullopt, kAsset},
        {"no asset", Release("v2.7.0", Asset("gsudo.zip")), "2.6.1", std::nullopt, kAsset},
        {"asset name in other case", Release("v2.7.0", Asset("GSUDO.portable.zip")), "2.6.1", std::nullopt, kAsset},
        {"no assets member", R"({"tag_name":"v2.7.0","draft":false,"prerelease":false})", "2.6.1", std::nullopt,
         kAsset},
        {"no digest", Release("v2.7.0", Asset("gsudo.portable.zip", kUrl, "null")), "2.6.1", std::nullopt, kInvalid},
        {"SHA256: in capitals", Release("v2.7.0", Asset("gsudo.portable.zip", kUrl, R"("SHA256:)" + kHash + R"(")")),
         "2.6.1", std::nullopt, kInvalid},
        {"short digest", Release("v2.7.0", Asset("gsudo.portable.zip", kUrl, R"("sha256:abc")")), "2.6.1", std::nullopt,
         kInvalid},
        {"foreign URL", Release("v2.7.0", Asset("gsudo.portable.zip", "https://evil.test/v2.7.0/gsudo.portable.zip")),
         "2.6.1", std::nullopt, kInvalid},
        {"URL of another version",
         Release("v2.7.0", Asset("gsudo.portable.zip", "https://dl.test/v2.6.9/gsudo.portable.zip")), "2.6.1",
         std::nullopt, kInvalid},
        {"size zero", Release("v2.7.0", Asset("gsudo.portable.zip", kUrl, R"("sha256:)" + kHash + R"(")", "0")),
         "2.6.1", std::nullopt, kInvalid},
        {"size 64 MiB",
         Release("v2.7.0", Asset("gsudo.portable.zip", kUrl, R"("sha256:)" + kHash + R"(")", "67108864")), "2.6.1",
         GsudoUpdateOffer{"2.7.0", kUrl, kHash, 67108864}, ""},
        {"size 64 MiB and one byte",
         Release("v2.7.0", Asset("gsudo.portable.zip", kUrl, R"("sha256:)" + kHash + R"(")", "67108865")), "2.6.1",
         std::nullopt, kInvalid},
        {"JSON null", "null", "2.6.1", std::nullopt, "Die gsudo-Versionsantwort ist leer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(GsudoUpdates::ParseOffer(c.document, c.current), c.offer);
            // Catches a missing refusal: such a row expects no offer, so a call that wrongly
            // returned nothing would satisfy the comparison above.
            EXPECT_EQ(c.failure, "");
        } catch (const InvalidDataError& error) {
            // For a row that expects success the failure text is empty, so an unexpected refusal
            // fails here and shows its message.
            EXPECT_EQ(std::string(error.what()), c.failure);
        }
    }
    // Cut-off JSON and a draft flag of the wrong type must surface as the same exception type as
    // other bad data; their wording is left open.
    EXPECT_THROW(GsudoUpdates::ParseOffer("{\"tag_name\":", "2.6.1"), InvalidDataError);
    EXPECT_THROW(GsudoUpdates::ParseOffer(R"({"tag_name":"v2.7.0","draft":"no"})", "2.6.1"), InvalidDataError);
}

// An offer below the minimum version is refused even when it is otherwise well-formed.
TEST_F(GsudoOfferTest, OffersBelowTheMinimumVersionAreRefused) {
    // Address and version agree, and hash and size are well-formed, so the version alone can cause
    // the refusal.
    EXPECT_THROW(GsudoUpdates::ValidateOffer({"2.6.0", "https://dl.test/v2.6.0/gsudo.portable.zip", kHash, 1}),
                 InvalidDataError);
    // The minimum itself is accepted, which places the boundary between 2.6.0 and 2.6.1.
    EXPECT_NO_THROW(GsudoUpdates::ValidateOffer({"2.6.1", "https://dl.test/v2.6.1/gsudo.portable.zip", kHash, 1}));
}

TEST(GsudoVersionText, OnlyThreeDigitPartsAreStable) {
    // Parts are read as whole numbers, so 10 is ten and not the digits 1 and 0.
    EXPECT_EQ(GsudoUpdates::StableVersion("2.10.0"), (GsudoVersion{2, 10, 0}));
    // Spaces, signs, empty parts and suffixes all disqualify a text. The part 99999999999 exceeds
    // a 32-bit integer and must give no version instead of a wrapped number.
    for (const char* text : {"", "2.7", "2.7.0.0", "v2.7.0", "2.7.0 ", " 2.7.0", "2.7.x", "2..0", "2.7.-1",
                             "2.7.99999999999", "2.7.0+abc"}) {
        EXPECT_EQ(GsudoUpdates::StableVersion(text), std::nullopt) << text;
    }
    // Both letter cases count as hex digits, even mixed in one text.
    EXPECT_TRUE(GsudoUpdates::HashText(std::string(32, 'a') + std::string(32, 'F')));
    EXPECT_FALSE(GsudoUpdates::HashText(std::string(63, 'a')));
    // Has the right length of 64, so only the g, the first letter past the hex digits, can reject
    // it.
    EXPECT_FALSE(GsudoUpdates::HashText(std::string(63, 'a') + "g"));
}

// The bounded copy writes at most the limit and fails before the chunk that passes it.
TEST(GsudoBoundedCopy, StopsBeforeTheChunkThatPassesTheLimit) {
    const std::string source(200000, 'x');
    std::string written;
    const auto write = [&](const char* data, std::size_t size) { written.append(data, size); };
    std::size_t at = 0;
    // Hands out the source piece by piece and returns 0 once it is used up. The position is
    // captured by reference, so the test can rewind it.
    const auto read = [&](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, source.size() - at);
        std::copy_n(source.data() + at, count, buffer);
        at += count;
        return count;
    };
    // The limit is one byte short of the source, so the copy must fail only on its last chunk.
    EXPECT_THROW(GsudoUpdates::CopyBounded(read, write, 199999), InvalidDataError);
    // Three full buffers fit within 199999 bytes and the fourth read would pass it, so nothing of
    // that last chunk may reach the writer.
    EXPECT_EQ(written.size(), 3 * GsudoUpdates::CopyBufferBytes);
    // Without this rewind the second read would begin where the failed copy stopped and return
    // less than the source.
    at = 0;
    // A limit equal to the length is enough; reaching it is no error.
    EXPECT_EQ(GsudoUpdates::ReadBounded(read, 200000), source);
}

// The framework builds a new fixture for each test, so routes and recorded requests start empty
// and the loopback addresses are in effect before the first check.
class GsudoReleaseServiceTest : public ::testing::Test {
protected:
    World world_;
};

// The check asks the endpoint with the program's headers and turns its document into the offer.
TEST_F(GsudoReleaseServiceTest, CheckReadsTheLatestReleaseWithTheProgramsHeaders) {
    // Publishing yields an upper-case hash, so this also covers a digest in capitals after the
    // lower-case prefix.
    const GsudoUpdateOffer offer = world_.Publish("2.7.0");
    world_.Route("/api/latest", Http::Response(200, "OK", World::ReleaseDocument(offer)));
    EXPECT_EQ(GsudoUpdates::CheckForVersionAsync("2.6.1").Get(), offer);
    EXPECT_EQ(GsudoUpdates::CheckForVersionAsync("2.7.0").Get(), std::nullopt);
    const auto requests = world_.Requests();
    // Stops the test before the first element of an empty list is accessed.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Header("User-Agent"), "VKZ-UpdateManager/0.4.3");
    EXPECT_EQ(requests[0].Header("Accept"), "application/vnd.github+json");
}

// A document of exactly 2 MiB is read; one byte more fails with the size message; a failed status
// is the HTTP failure.
TEST_F(GsudoReleaseServiceTest, DocumentsAreBoundedAndFailedStatusesRaise) {
    const std::string prefix = R"({"tag_name":"v2.6.1","draft":false,"prerelease":false,"pad":")";
    // The prefix ends inside an open string; the 2 taken off leaves room for the closing quote and
    // brace, which brings the total to the exact limit.
    const std::string exact =
        prefix + std::string(GsudoUpdates::MaxReleaseDocumentBytes - prefix.size() - 2, 'p') + "\"}";
    ASSERT_EQ(exact.size(), static_cast<std::size_t>(GsudoUpdates::MaxReleaseDocumentBytes));
    world_.Route("/api/latest", Http::Response(200, "OK", exact));
    // The tag equals the current version, so an empty result means the document was read and
    // parsed without error.
    EXPECT_EQ(GsudoUpdates::CheckForVersionAsync("2.6.1").Get(), std::nullopt);

    // A trailing space keeps the JSON valid, so only the size can be the reason for the failure.
    world_.Route("/api/latest", Http::Response(200, "OK", exact + " "));
    try {
        GsudoUpdates::CheckForVersionAsync("2.6.1").Get();
        // Without this line a check that returned normally would let the test pass.
        ADD_FAILURE() << "an oversized document was read";
    } catch (const InvalidDataError& error) {
        EXPECT_STREQ(error.what(), "Die gsudo-Daten überschreiten die zulässige Größe.");
    }
    world_.Route("/api/latest", Http::Response(503, "Service Unavailable", ""));
    EXPECT_THROW(GsudoUpdates::CheckForVersionAsync("2.6.1").Get(), Lumapak::Core::Net::HttpRequestError);
}

// A service that answers nothing ends the check after the time limit.
TEST_F(GsudoReleaseServiceTest, AStalledAnswerEndsAfterTheTimeLimit) {
    // Time moves only when the test advances it, so the limit is tested without waiting. The
    // override must be in place before the check starts its timer.
    Runtime::ManualClock clock{Runtime::UtcTime(std::chrono::seconds(1767225600))};
    Runtime::ScopedClockOverride overrideClock{clock};
    // An empty answer leaves the request hanging, whereas a path without a route would get a 404.
    world_.Route("/api/latest", std::nullopt);
    auto check = GsudoUpdates::CheckForVersionAsync("2.6.1");
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return !world_.Requests().empty(); }));
    // The timer must be registered before the clock moves, or the advance would not count towards
    // it.
    ASSERT_TRUE(clock.WaitForPending(1));
    // After 29 seconds the timer is still pending; the next second completes 30 and ends the
    // check, which pins the limit from both sides.
    clock.Advance(std::chrono::seconds(29));
    EXPECT_EQ(clock.TimerCount(), 1u);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_THROW(check.Get(), Lumapak::Core::OperationCanceledError);
}

} // namespace
