/*
 * Checks how a release is picked from a project's simple index page, and the text helpers around
 * it. The resolve cases feed a JSON page and an interpreter version to the resolver and compare
 * the version text it returns, or nothing when no release can be installed. The remaining tests
 * pin the messages for malformed pages, the two normalised forms of a project name, and the
 * one-line text made from nested exceptions. No network or shared state is involved, so the tests
 * can run in any order.
 */
#include "Lumapak/PackageEngine/Pip/ProjectPageVersions.h"
#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Lumapak::Core::Versions::PythonVersion;
using namespace Lumapak::PackageEngine::Pip;

// Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed parse
// the caller still gets a version, and the test is already marked as failed.
PythonVersion Py(const std::string& text) {
    PythonVersion version;
    EXPECT_TRUE(PythonVersion::TryParse(text, version)) << text;
    return version;
}

// Name becomes part of the gtest test name, so it has to be unique and made of letters and digits.
// An Expected of nullopt means that no release may be offered.
struct ResolveCase {
    const char* Name;
    const char* Page;
    const char* Interpreter;
    std::optional<std::string> Expected;
};

class ResolveLatestCompatibleVersionTest : public testing::TestWithParam<ResolveCase> {};

// The project is asked for as "Demo.Pkg" while the pages spell their files demo_pkg, Demo-Pkg or
// demo.pkg, so each case that expects a version also relies on the file name being normalised
// before it is matched.
TEST_P(ResolveLatestCompatibleVersionTest, PicksTheNewestInstallableRelease) {
    const auto& c = GetParam();
    EXPECT_EQ(ResolveLatestCompatibleVersion("Demo.Pkg", c.Page, Py(c.Interpreter)), c.Expected);
}

// The prefix case in numbers: on 3.12 the 1.0.1 wheel is refused by >=3.13, and
// demo_pkg-1.0.10.tar.gz does not count for 1.0.1 because a digit follows the prefix. It does
// count for 1.0, where a dot follows, so 1.0 is the answer. In the yanked case any text marks a
// file as yanked except the empty one, which leaves 1.0 after 1.2 and 1.1 are skipped.
INSTANTIATE_TEST_SUITE_P(
    Pages, ResolveLatestCompatibleVersionTest,
    testing::Values(
        ResolveCase{"NewestNeedsNewerPython",
                    R"({"versions":["1.0","2.0"],"files":[
                       {"filename":"demo_pkg-2.0-py3-none-any.whl","requires-python":">=3.13"},
                       {"filename":"demo_pkg-1.0-py3-none-any.whl","requires-python":">=3.8"}]})",
                    "3.12.1", "1.0"},
        ResolveCase{"BlankRequiresPythonAllowsAll",
                    R"({"versions":["3.1"],"files":[{"filename":"Demo-Pkg-3.1.tar.gz","requires-python":"  "}]})",
                    "2.7", "3.1"},
        ResolveCase{"UnreadableRequiresPythonRefusesTheFile",
                    R"({"versions":["3.1"],"files":[{"filename":"demo.pkg-3.1.tar.gz","requires-python":">=three"}]})",
                    "3.12", std::nullopt},
        ResolveCase{"OnlyYankedFilesSkipTheRelease",
                    R"({"versions":["1.0","1.1","1.2"],"files":[
                       {"filename":"demo_pkg-1.2.tar.gz","yanked":"broken metadata"},
                       {"filename":"demo_pkg-1.1-py3-none-any.whl","yanked":true},
                       {"filename":"demo_pkg-1.0.tar.gz","yanked":""}]})",
                    "3.12", "1.0"},
        ResolveCase{"YankedFalseNullOrNumberIsNotYanked",
                    R"({"versions":["1.0"],"files":[{"filename":"demo_pkg-1.0.tar.gz","yanked":0},
                       {"filename":"demo_pkg-1.0.zip","yanked":null}]})",
                    "3.12", "1.0"},
        ResolveCase{"PreAndDevReleasesAreNeverOfferedPostReleasesAre",
                    R"({"versions":["1.0","1.0.post1","2.0rc1","2.0.dev3","2.0a1","2.0b2.post1","1.0.post2.dev1"],
                       "files":[{"filename":"demo_pkg-2.0rc1.tar.gz"},{"filename":"demo_pkg-2.0.dev3.tar.gz"},
                       {"filename":"demo_pkg-2.0a1.tar.gz"},{"filename":"demo_pkg-2.0b2.post1.tar.gz"},
                       {"filename":"demo_pkg-1.0.post2.dev1.tar.gz"},
                       {"filename":"demo_pkg-1.0.post1.tar.gz"},{"filename":"demo_pkg-1.0.tar.gz"}]})",
                    "3.12", "1.0.post1"},
        ResolveCase{"AFileOfANewerPatchCountsForItsPrefixVersion",
                    R"({"versions":["1.0","1.0.1"],"files":[{"filename":"demo_pkg-1.0.1-py3-none-any.whl",
                       "requires-python":">=3.13"},{"filename":"demo_pkg-1.0.10.tar.gz"}]})",
                    "3.12", "1.0"},
        ResolveCase{"VersionsAreOrderedByPep440NotByText",
                    R"({"versions":["1.10","1.9","1.2"],"files":[{"filename":"demo_pkg-1.9.tar.gz"},
                       {"filename":"demo_pkg-1.10.tar.gz"},{"filename":"demo_pkg-1.2.tar.gz"}]})",
                    "3.12", "1.10"},
        ResolveCase{
            "AVersionWithoutFilesIsSkipped",
            R"({"versions":["5.0","4.0"],"files":[{"filename":"other-5.0.tar.gz"},{"filename":"demo_pkg-4.0.tar.gz"}]})",
            "3.12", "4.0"},
        ResolveCase{
            "NonTextEntriesAreIgnored",
            R"({"versions":[7,"x y","1.0"],"files":[{"filename":7},"text",{"filename":"demo_pkg-1.0.tar.gz"}]})",
            "3.12", "1.0"}),
    [](const testing::TestParamInfo<ResolveCase>& param) { return std::string(param.param.Name); });

// The second page has neither list and is reported as lacking the file list, so that complaint
// takes precedence over the one about versions.
TEST(ResolveLatestCompatibleVersionFailures, ARootWithoutListsOrJsonIsRefusedWithItsReason) {
    const struct {
        const char* Page;
        const char* Message;
    } cases[] = {
        {R"({"versions":[]})", "The package index response does not contain a file list"},
        {R"([1,2])", "The package index response does not contain a file list"},
        {R"({"files":[],"versions":{}})", "The package index response does not contain a version list"},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped on purpose, since reaching the next line is the failure. An
            // exception of another type leaves the loop and fails the test through gtest.
            ResolveLatestCompatibleVersion("demo", c.Page, Py("3.12"));
            ADD_FAILURE() << c.Page;
        } catch (const Lumapak::Core::InvalidDataError& error) {
            EXPECT_STREQ(error.what(), c.Message);
        }
    }
    // JSON that breaks off must give the same exception type, but its message is left open here.
    EXPECT_THROW(ResolveLatestCompatibleVersion("demo", "{\"files\":", Py("3.12")), Lumapak::Core::InvalidDataError);
}

// A run of separators shrinks to one, so "a__-._b" gives "a-b" and "a_b". Only the URL form is
// percent-encoded. The expected bytes of the third-last name are split into two literals because
// the c of "code" is a hex digit and would otherwise be read as part of the \xAF escape.
TEST(PypiNameForms, NormaliseForAddressesAndFileNames) {
    const struct {
        const char* Text;
        const char* ForUrl;
        const char* ForFile;
    } cases[] = {
        {"Zope.Interface", "zope-interface", "zope_interface"},
        {"Zope.Interface-5.1.0.tar.gz", "zope-interface-5-1-0-tar-gz", "zope_interface_5_1_0_tar_gz"},
        {"a__-._b", "a-b", "a_b"},
        {"Ünïcode_Name", "%C3%BCn%C3%AFcode-name",
         "\xC3\xBCn\xC3\xAF"
         "code_name"},
        {"a b/c?d", "a%20b%2Fc%3Fd", "a b/c?d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeProjectNameForUrl(c.Text), c.ForUrl) << c.Text;
        EXPECT_EQ(NormalizeForFileMatch(c.Text), c.ForFile) << c.Text;
    }
}

TEST(PypiDescribeFailure, JoinsTheNestedErrorsOutsideIn) {
    std::exception_ptr error;
    try {
        try {
            throw Lumapak::Core::TimeoutError("inner");
        } catch (...) {
            // Has to be thrown inside the handler, because throw_with_nested attaches the
            // exception being handled at that moment.
            std::throw_with_nested(Lumapak::Core::IoError("outer"));
        }
    } catch (...) {
        // The exception_ptr keeps the outer error, and the inner one nested in it, alive after the
        // handler ends.
        error = std::current_exception();
    }
    EXPECT_EQ(DescribeFailure(error), "IoError: outer ---> TimeoutError: inner");
}

} // namespace
