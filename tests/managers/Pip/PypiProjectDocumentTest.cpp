/*
 * Feeds literal project JSON to ReadPypiProjectDocument and checks the optional document that
 * comes back, field by field. Three outcomes are fixed here: a filled document, nothing when the
 * JSON has no info object, and an InvalidDataError for text that is not complete JSON. The cases
 * also settle how classifiers turn into license and tags, which entry supplies the installer
 * fields, and which addresses are kept as links. Each case builds its own input and shares nothing
 * with the others.
 */
#include "Lumapak/PackageEngine/Pip/PypiProjectDocument.h"
#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::PackageEngine::Packages::PackageDependency;
using namespace Lumapak::PackageEngine::Pip;
using Strings = std::vector<std::string>;

TEST(PypiProjectDocument, InfoClassifiersDependenciesAndTheFileEntry) {
    const auto document = ReadPypiProjectDocument(R"J({
      "info": {"version": "2.32.3", "summary": "HTTP for Humans.", "author": "K. R.", "maintainer": null,
               "license": "Apache 2.0", "home_page": "https://requests.example/", "package_url": "https://pypi.org/project/requests/",
               "classifiers": ["License :: OSI Approved :: MIT License", "Topic :: Internet :: WWW/HTTP", 7,
                               "Programming Language :: Python", "Topic :: Internet :: WWW/HTTP", "Topic :: Software Development :: Libraries "],
               "requires_dist": ["urllib3<3,>=1.21.1", "PySocks!=1.5.7,>=1.5.6; extra == \"socks\"", "requests (>=2.0)",
                                 null, "idna"]},
      "urls": [{"url": "https://files.example/requests-2.32.3-py3-none-any.whl", "digests": {"sha256": "abc"},
                "upload_time": "2024-05-29T15:37:47"}, {"url": "https://files.example/requests-2.32.3.tar.gz"}]})J");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Version, "2.32.3");
    EXPECT_EQ(document->Description, "HTTP for Humans.");
    EXPECT_EQ(document->Author, "K. R.");
    // A JSON null maintainer becomes an absent value, not an empty string.
    EXPECT_EQ(document->Publisher, std::nullopt);
    // The license classifier wins over the info field, which says Apache 2.0 in this input; only
    // its last segment is kept.
    EXPECT_EQ(document->License, "MIT License");
    EXPECT_EQ(document->HomepageUrl, "https://requests.example/");
    EXPECT_EQ(document->ManifestUrl, "https://pypi.org/project/requests/");
    // Only the Topic classifiers turn into tags, each cut to its last segment and trimmed, so
    // "Libraries " loses its blank. The number 7 is passed over and the repeated WWW/HTTP counts
    // once.
    EXPECT_EQ(document->Tags, (Strings{"WWW/HTTP", "Libraries"}));
    EXPECT_EQ(document->Dependencies, (std::vector<PackageDependency>{{"urllib3", "<3,>=1.21.1", true},
                                                                      {"PySocks", "!=1.5.7,>=1.5.6", true},
                                                                      {"requests (", ">=2.0)", true},
                                                                      {"", "", true},
                                                                      {"idna", "", true}}));
    EXPECT_EQ(document->InstallerHash, "abc");
    EXPECT_EQ(document->InstallerUrl, "https://files.example/requests-2.32.3-py3-none-any.whl");
    EXPECT_EQ(document->InstallerType, "Wheel");
    EXPECT_EQ(document->UpdateDate, "2024-05-29T15:37:47");
}

TEST(PypiProjectDocument, TheUrlObjectWinsAndArchivesAreNamedByTheirLastExtension) {
    const auto document = ReadPypiProjectDocument(
        R"({"info": {}, "url": {"url": "https://files.example/a-1.0.tar.gz"}, "urls": [{"url": "https://x/b.whl"}]})");
    ASSERT_TRUE(document);
    // Only the text after the last dot counts, so a-1.0.tar.gz gives gz. The b.whl in urls would
    // have given Wheel, which shows that the url object was read instead.
    EXPECT_EQ(document->InstallerType, "gz");
    EXPECT_EQ(document->InstallerHash, std::nullopt);
    // Without classifiers the tags are absent, while the dependencies are a plain list that is
    // merely empty.
    EXPECT_EQ(document->Tags, std::nullopt);
    EXPECT_TRUE(document->Dependencies.empty());

    const auto bare = ReadPypiProjectDocument(R"({"info": {"version": "1"}, "urls": []})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->InstallerUrl, std::nullopt);
    EXPECT_EQ(bare->InstallerType, std::nullopt);
    EXPECT_EQ(bare->UpdateDate, std::nullopt);
}

TEST(PypiProjectDocument, OnlyAbsoluteWebAddressesAreKeptForLinks) {
    const struct {
        const char* Address;
        bool Kept;
    } cases[] = {
        {"https://example.org/x", true},
        {"http://example.org", true},
        {"ftp://example.org/x", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"/relative/path", false},
        {"UNKNOWN", false},
        {"", false},
        {"http:///nohost", false},
    };
    for (const auto& c : cases) {
        // The address is pasted into the JSON without escaping, so a new case must not contain a
        // quote or a backslash.
        const std::string json =
            std::string(R"({"info": {"home_page": ")") + c.Address + R"(", "package_url": ")" + c.Address + R"("}})";
        const auto document = ReadPypiProjectDocument(json);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->HomepageUrl.has_value(), c.Kept) << c.Address;
        EXPECT_EQ(document->ManifestUrl.has_value(), c.Kept) << c.Address;
    }
}

TEST(PypiProjectDocument, ADocumentWithoutInfoGivesNothingAndBrokenJsonIsRefused) {
    // These texts are valid JSON whose root or info is not an object. They give no document, but
    // they do not throw.
    for (const char* none : {R"([])", R"({"info": null})", R"({"info": []})", R"("text")"}) {
        EXPECT_EQ(ReadPypiProjectDocument(none), std::nullopt) << none;
    }
    EXPECT_THROW(ReadPypiProjectDocument(R"({"info": )"), Lumapak::Core::InvalidDataError);
}

} // namespace
