// What the pip manager reads from PyPI's JSON and pip's version listing. The first byte picks the
// reader, the rest is its input:
//  - a project page: only InvalidDataError is raised, and a resolved version is a PEP 440 version
//    that is neither a pre- nor a development release;
//  - a JSON API document: only InvalidDataError is raised, links are absolute web addresses, and a
//    dependency's version text is empty or starts with a comparison character;
//  - `pip index versions` output lines: no version holds the list separator.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Pip/PipPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Pip/ProjectPageVersions.h"
#include "Lumapak/PackageEngine/Pip/PypiProjectDocument.h"

#include <string>

namespace Pip = Lumapak::PackageEngine::Pip;
using Lumapak::Core::Versions::PythonVersion;

namespace {

void ProjectPage(const std::string& page, std::string_view interpreterText) {
    PythonVersion interpreter;
    if (!PythonVersion::TryParse(interpreterText, interpreter)) {
        PythonVersion::TryParse("3.12.1", interpreter);
    }
    std::optional<std::string> version;
    try {
        version = Pip::ResolveLatestCompatibleVersion("demo-pkg", page, interpreter);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return;
    }
    if (version) {
        PythonVersion parsed;
        VKZ_FUZZ_CHECK(PythonVersion::TryParse(*version, parsed), *version);
        VKZ_FUZZ_CHECK(parsed.PreRank() != 0 && !parsed.Dev().has_value(), *version);
    }
}

void Document(const std::string& json) {
    std::optional<Pip::PypiProjectDocument> document;
    try {
        document = Pip::ReadPypiProjectDocument(json);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return;
    }
    if (!document) {
        return;
    }
    VKZ_FUZZ_CHECK(!document->HomepageUrl || Pip::IsWebAddress(*document->HomepageUrl), json);
    VKZ_FUZZ_CHECK(!document->ManifestUrl || Pip::IsWebAddress(*document->ManifestUrl), json);
    for (const auto& dependency : document->Dependencies) {
        VKZ_FUZZ_CHECK(dependency.Mandatory, json);
        VKZ_FUZZ_CHECK(dependency.Version.empty() ||
                           std::string_view("><=!").find(dependency.Version[0]) != std::string_view::npos,
                       json);
        VKZ_FUZZ_CHECK(dependency.Name.find_first_of("><=!;") == std::string::npos, json);
    }
}

void VersionsOutput(const std::string& output) {
    for (const auto& line : Lumapak::Core::Text::Split(output, '\n')) {
        if (const auto versions = Pip::PipPkgDetailsHelper::ReadAvailableVersions(line)) {
            for (const auto& version : *versions) {
                VKZ_FUZZ_CHECK(version.find(", ") == std::string::npos, line);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    const auto mode = reader.Below(3);
    if (mode == 0) {
        const auto interpreter = reader.Text(16);
        ProjectPage(reader.Rest(), interpreter);
    } else if (mode == 1) {
        Document(reader.Rest());
    } else {
        VersionsOutput(reader.Rest());
    }
    return 0;
}
