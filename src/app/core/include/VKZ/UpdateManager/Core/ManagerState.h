#pragma once
// One manager instance in one environment as the window and the command model list it. An
// immutable value.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <memory>
#include <optional>
#include <string>

namespace VKZ::UpdateManager::Core {

struct ManagerState {
    std::shared_ptr<Lumapak::PackageEngine::Interfaces::IPackageManager> Manager;
    // The environment label: "Windows", "Global", "Python 1: <path>", ...
    std::string Environment;
    // "Erkannt: <version>", "Fehlt oder ist inkompatibel", "Erkennung fehlgeschlagen", "Prüfung
    // erfolgreich" or "Prüfung fehlgeschlagen"; a search's reply may show "Suche fehlgeschlagen".
    std::string Status;
    // The redacted message of the failure behind the status; none when there was none.
    std::optional<std::string> Error;

    // "ManagerState { Manager = <name>, Environment = Windows, Status = ..., Error =  }"
    std::string ToString() const;
    // The manager by instance, the texts ordinally.
    bool operator==(const ManagerState&) const = default;
};

} // namespace VKZ::UpdateManager::Core
