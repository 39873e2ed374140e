#pragma once
// Where the pip manager reaches the Python Package Index, and how its requests name themselves.
// A value: the index client holds one, the public service's addresses unless replaced.

#include "Lumapak/Core/Net/UserAgent.h"

#include <string>

namespace Lumapak::PackageEngine::Pip {

struct PypiEndpoints {
    // The index's root address (the pip source's address); ends with a slash.
    std::string Root = "https://pypi.org/";
    // The JSON API base; a project's document is JsonApi + name + "/json".
    std::string JsonApi = "https://pypi.org/pypi/";
    // The PEP 691 simple index; a project's page is SimpleIndex + normalised name + "/".
    std::string SimpleIndex = "https://pypi.org/simple/";
    // The maker's web address, named in the User-Agent's comment.
    std::string MakerWebAddress = std::string(Core::Net::MakerWebAddress);

    // "VKZUpdateManager/1.0.0.0 (<maker's web address>)".
    std::string UserAgent() const { return Core::Net::EngineUserAgent(MakerWebAddress); }

    bool operator==(const PypiEndpoints&) const = default;
};

// The Accept value of the simple index and of project pages.
inline constexpr const char* SimpleIndexMediaType = "application/vnd.pypi.simple.v1+json";

} // namespace Lumapak::PackageEngine::Pip
