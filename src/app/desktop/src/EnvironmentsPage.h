#pragma once
// "Umgebungen": the concrete targets (Python interpreters, local .NET tool manifests) the workspace
// builds one manager each for, adding and removing them, and the re-initialisation after every
// change.

#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Desktop/PageContext.h"

namespace VKZ::UpdateManager {

class EnvironmentsPage : public Page {
public:
    using Page::Page;
    void Build(QVBoxLayout& layout) override;

    // Saves the state, initialises the workspace again from its selected environments, scans without
    // waiting for the scan gate (skipped while a scan or an action holds it) and renders, each step
    // after the one before. The first failing step ends the task with its error; nothing is
    // rendered then, and the in-memory selections keep the change.
    Lumapak::Core::Runtime::Task<void> ReinitializeAsync();

private:
    // Each chosen file is a target of its own, also one chosen twice: the pip manager's detection
    // judges whether it is an interpreter at all.
    Lumapak::Core::Runtime::Task<void> AddInterpretersAsync();
    Lumapak::Core::Runtime::Task<void> AddManifestAsync();
    Lumapak::Core::Runtime::Task<void> RemoveAsync(const Core::EnvironmentSelection& shown);
};

} // namespace VKZ::UpdateManager
