#pragma once
// The update service's JSON formats. Reading is strict: property names exactly as written, every
// member required (a null release or text must still be present), unknown members and numbers
// written as texts refused; a refused document raises InvalidDataError naming the place. A document
// that is JSON null reads as none. Writing is indented by two blanks with CR LF, members in order,
// an absent text as null.

#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust {

class ServiceUpdateJsonContext {
public:
    static std::optional<ServiceRelease> ReadRelease(std::string_view json);
    static std::optional<ServiceUpdateClaims> ReadClaims(std::string_view json);
    static std::optional<ServiceUpdateHeader> ReadHeader(std::string_view json);
    static std::optional<ServiceUpdateResponse> ReadResponse(std::string_view json);
    static std::optional<ServiceUpdateState> ReadState(std::string_view json);

    static std::string Write(const ServiceRelease& release);
    static std::string Write(const ServiceUpdateClaims& claims);
    static std::string Write(const ServiceUpdateHeader& header);
    static std::string Write(const ServiceUpdateResponse& response);
    static std::string Write(const ServiceUpdateState& state);
};

} // namespace VKZ::UpdateManager::Trust
