#pragma once
// The three requests the engine sends to the package broker and the records nested in them, value
// types with the presets a new request starts from. A request's kind always names the request
// itself; reading refuses any other kind.

#include "Vestrel/Ilvane/Policy/Api/BrokerEnums.h"
#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"

#include "Lumapak/Core/Text/DateTimeOffset.h"

#include <optional>
#include <string>
#include <vector>

namespace Vestrel::Ilvane::Policy::Api {

using Timestamp = Lumapak::Core::Text::DateTimeOffset;
using TextList = std::vector<std::optional<std::string>>;

// The message protocol version every message starts with.
inline constexpr std::string_view MessageVersion = "1.0";

struct RequestSource {
    std::string Name;
    std::optional<std::string> Url;
};

struct RequestPackage {
    std::string Id;
    std::optional<std::string> Version;
    std::optional<Api::Architecture> Architecture;
    std::optional<std::string> Channel;
};

struct RequestOptions {
    std::optional<Api::Scope> Scope;
    bool Interactive = false;
    bool SkipHashCheck = false;
    bool PreRelease = false;
    std::optional<std::string> CustomInstallLocation;
    TextList CustomParameters;
    std::optional<std::string> PreOperationCommand;
    std::optional<std::string> PostOperationCommand;
    TextList KillBeforeOperation;
    bool UninstallPrevious = false;
    bool NoUpgrade = false;
};

struct ClientContext {
    Api::Transport Transport = Api::Transport::HttpNamedPipe;
    Elevation RequestedElevation = Elevation::Standard;
    std::string EffectiveUser;
    std::string ClientExecutablePath;
    std::string ClientVersion;
};

struct PackageRequest {
    std::string RequestKind = "PackageRequest";
    std::string RequestVersion{MessageVersion};
    std::string RequestId;
    Timestamp CreatedAt;
    Api::Operation Operation = Api::Operation::Install;
    ManagerName Manager = ManagerName::Winget;
    RequestSource Source;
    RequestPackage Package;
    RequestOptions Options;
    ClientContext Client;
    bool IncludeCommandPreview = false;
    bool CaptureOutput = false;
};

struct StatusRequest {
    std::string RequestKind = "StatusRequest";
    std::string RequestVersion{MessageVersion};
    std::string OperationId;
    ClientContext Client;
};

struct CancelRequest {
    std::string RequestKind = "CancelRequest";
    std::string RequestVersion{MessageVersion};
    std::string OperationId;
    ClientContext Client;
};

} // namespace Vestrel::Ilvane::Policy::Api
