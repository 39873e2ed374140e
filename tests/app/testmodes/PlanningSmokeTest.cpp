// The planning and service self-check over a vectors file made outside the program (VectorsFixture.h).

#include "VKZ/UpdateManager/TestModes/PlanningSmoke.h"

#include "Lumapak/Core/Errors.h"

#include "VectorsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VkzTestModes;
using VKZ::UpdateManager::TestModes::PlanningSmoke;

class PlanningSmokeTest : public ::testing::Test {
protected:
    // This member hides the free function of the same name, hence the qualified call. It fills in
    // the test's root folder.
    Vector MakeVector(const std::string& name, Tamper tamper) {
        return VkzTestModes::MakeVector(root_.Path(), name, tamper);
    }

    void WriteVectors(const std::vector<Vector>& vectors) { WriteRaw(VectorsText(vectors)); }

    // Writes the text unchecked, so cases can also supply broken files. The parent folder is
    // created first because nothing has made it yet.
    void WriteRaw(const std::string& text) {
        fs::create_directories(smoke_.VectorsFile().parent_path());
        VkzTest::WriteFile(smoke_.VectorsFile(), text);
    }

    VkzTest::TempDir root_;
    // Declared after root_, whose path its initialiser reads; members are initialised in the order
    // of declaration.
    PlanningSmoke smoke_{root_.Path() / "VKZ-Test"};
};

TEST_F(PlanningSmokeTest, PassesWithTwoVectorsWhoseTamperedTokensAreRefusedForTheirSignature) {
    WriteVectors({MakeVector("a", Tamper::Signature), MakeVector("bb", Tamper::Signature)});
    EXPECT_TRUE(smoke_.VerifyBackendVectors());
    // The whole check: profile, retry, a token of its own and the vectors.
    EXPECT_TRUE(smoke_.Run());
}

TEST_F(PlanningSmokeTest, AnyOtherNumberOfVectorsOrATamperedTokenThatVerifiesFails) {
    struct Case {
        const char* Name;
        std::vector<Tamper> Vectors;
    };
    // The first two rows are wrong only in their count. The last has the right count of two, so
    // only the token that was left untampered can make it fail.
    for (const auto& c : std::vector<Case>{
             {"one vector", {Tamper::Signature}},
             {"three vectors", {Tamper::Signature, Tamper::Signature, Tamper::Signature}},
             {"a tampered token that is the token", {Tamper::Signature, Tamper::Nothing}},
         }) {
        std::vector<Vector> vectors;
        for (std::size_t i = 0; i < c.Vectors.size(); ++i) {
            // Gives each vector a name of its own: "k", "kk", "kkk".
            vectors.push_back(MakeVector(std::string(i + 1, 'k'), c.Vectors[i]));
        }
        WriteVectors(vectors);
        EXPECT_FALSE(smoke_.VerifyBackendVectors()) << c.Name;
    }
}

TEST_F(PlanningSmokeTest, ARefusalOfAnotherKindOrABrokenFileIsAnErrorNotAResult) {
    // Refused for its claims (a nonce of another request), not its signature.
    WriteVectors({MakeVector("a", Tamper::Signature), MakeVector("bb", Tamper::ClaimsOnly)});
    EXPECT_THROW(smoke_.VerifyBackendVectors(), Lumapak::Core::InvalidDataError);

    // Well-formed JSON without the "vectors" key, which is told apart from damaged content by its
    // own error type.
    WriteRaw(R"({"other":[]})");
    EXPECT_THROW(smoke_.VerifyBackendVectors(), Lumapak::Core::KeyNotFoundError);
    // "x" is a number where "y" is text. Here and for text that is no JSON, any exception will do,
    // as long as no verdict is returned.
    WriteRaw(R"({"vectors":[{"publicJwk":{"kid":"k","x":1,"y":"y"},"expected":{}}]})");
    EXPECT_ANY_THROW(smoke_.VerifyBackendVectors());
    WriteRaw("not json");
    EXPECT_ANY_THROW(smoke_.VerifyBackendVectors());

    fs::remove(smoke_.VectorsFile());
    EXPECT_THROW(smoke_.VerifyBackendVectors(), Lumapak::Core::Error);
    EXPECT_THROW(smoke_.Run(), Lumapak::Core::Error); // the rest passed; the missing file is raised
}

} // namespace
