/*
 * Keeps one slot for the whole process, which a ScopedBrokerRouteOverride fills with a route and
 * from which Open returns the current one.
 */
#include "Lumapak/PackageEngine/Operations/BrokerRoute.h"

namespace Lumapak::PackageEngine::Operations {

namespace {

Core::Runtime::OverrideSlot<IBrokerRoute>& Slot() {
    static Core::Runtime::OverrideSlot<IBrokerRoute> slot;
    return slot;
}

} // namespace

IBrokerRoute* BrokerRoute::Open() { return Slot().Get(); }

ScopedBrokerRouteOverride::ScopedBrokerRouteOverride(IBrokerRoute& route) : ScopedOverride(Slot(), route) {}

} // namespace Lumapak::PackageEngine::Operations
