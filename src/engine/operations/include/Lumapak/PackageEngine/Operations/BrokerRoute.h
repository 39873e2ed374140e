#pragma once
// The second way a package operation can perform its attempt: through the package broker of the
// local agent service instead of starting the manager's tool. The route itself belongs to the
// broker's side of the engine; the operation reaches it only through these interfaces. It is
// closed: no route is open unless a test opens one, so every attempt runs locally.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

// What the route needs of the package operation whose attempt it performs.
class IBrokerRouteAttempt {
public:
    virtual ~IBrokerRouteAttempt() = default;
    virtual const Interfaces::PackagePtr& Package() const = 0;
    // The options of this attempt; the manager's operation helper may adjust them.
    virtual Packages::InstallOptions& Options() = 0;
    // Install in reinstall mode, else the operation's role.
    virtual Enums::OperationType CommandRole() const = 0;
    // The operation's own cancellation.
    virtual Core::Runtime::CancellationToken CancellationToken() const = 0;
    virtual void Line(std::string_view text, Enums::LineType type) = 0;
    virtual void SetFailureTitle(std::string title) = 0;
    virtual void SetFailureMessage(std::string message) = 0;
    // Records whether the attempt asked to run with administrator rights.
    virtual void SetElevationDecision(bool elevated) = 0;
    // The operation's own verdict of a finished run from its exit code and output lines.
    virtual Enums::OperationVeredict ProcessVerdict(int exitCode, std::vector<std::string> output) = 0;
};

class IBrokerRoute {
public:
    virtual ~IBrokerRoute() = default;
    // The whole attempt on the broker route; raises only what the lifecycle handles.
    virtual Enums::OperationVeredict Perform(IBrokerRouteAttempt& attempt) = 0;
};

class BrokerRoute {
public:
    // The route attempts take, or null while it is closed, as it always is outside tests.
    static IBrokerRoute* Open();
};

// Opens the route for the scope's lifetime (tests).
class ScopedBrokerRouteOverride : public Core::Runtime::ScopedOverride<IBrokerRoute> {
public:
    explicit ScopedBrokerRouteOverride(IBrokerRoute& route);
};

} // namespace Lumapak::PackageEngine::Operations
