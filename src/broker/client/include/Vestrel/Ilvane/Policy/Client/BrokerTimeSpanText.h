#pragma once
// The constant text form of a broker time span, as the options' descriptions show it.

#include "Vestrel/Ilvane/Policy/Client/BrokerTransport.h"

#include <string>

namespace Vestrel::Ilvane::Policy::Client {

// [-][d.]hh:mm:ss[.fffffff]: days only when there are any, seven fraction digits only when the span
// has a fraction of a second.
std::string ConstantTimeSpan(BrokerTimeSpan span);

} // namespace Vestrel::Ilvane::Policy::Client
