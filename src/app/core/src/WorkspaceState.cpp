/*
 * Gives the workspace's stored records their text form and keeps the history bounded. The text
 * forms nest: an entry prints its target, which prints its environment selection, and an absent
 * part prints as empty text.
 */
#include "VKZ/UpdateManager/Core/WorkspaceState.h"

#include <fmt/format.h>

#include <iterator>

namespace VKZ::UpdateManager::Core {

std::string EnvironmentSelection::ToString() const {
    // In the format string a doubled brace prints as a single one.
    return fmt::format("EnvironmentSelection {{ Kind = {}, Path = {}, ManifestPath = {} }}", Kind, Path, ManifestPath);
}

std::string HistoryTarget::ToString() const {
    return fmt::format("HistoryTarget {{ Source = {}, Context = {}, RequestedVersion = {}, Architecture = {} }}",
                       Source, Context ? Context->ToString() : std::string(), RequestedVersion, Architecture);
}

HistoryEntry HistoryEntry::WithLog(std::string log) const {
    // The entry itself stays unchanged; only the copy gets the new log.
    HistoryEntry copy = *this;
    copy.Log = std::move(log);
    return copy;
}

std::string HistoryEntry::ToString() const {
    return fmt::format("HistoryEntry {{ Id = {}, Time = {}, Identity = {}, PackageId = {}, ManagerId = {}, "
                       "Operation = {}, InstalledVersion = {}, TargetVersion = {}, Status = {}, Log = {}, "
                       "Target = {} }}",
                       Id.ToString(), Time.ToIsoString(), Identity, PackageId, ManagerId, Operation, InstalledVersion,
                       TargetVersion, Status, Log, Target ? Target->ToString() : std::string());
}

void WorkspaceState::AppendHistory(HistoryEntry entry) {
    History.push_back(std::move(entry));
    // New entries go to the back, so the surplus is cut from the front, oldest first. With a limit
    // of 3, a sixth entry removes the first three.
    if (History.size() > MaxHistoryEntries) {
        History.erase(History.begin(),
                      History.begin() + static_cast<std::ptrdiff_t>(History.size() - MaxHistoryEntries));
    }
}

} // namespace VKZ::UpdateManager::Core
