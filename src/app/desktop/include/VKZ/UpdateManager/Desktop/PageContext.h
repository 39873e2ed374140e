#pragma once
// What a page of the window may reach: the workspace, the status line, the next render (the dirty
// flag's effect), the window's task reporting, its dialogs and file pickers, and the two cards the
// pages share. A page is an object of its own (Page) that the window makes when it first builds it
// and keeps for its life, so whatever a page keeps across renders lives in that object. UI thread only.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"
#include "VKZ/UpdateManager/Core/ProfilePlanner.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QScrollBar;
class QVBoxLayout;
class QWidget;

namespace VKZ::UpdateManager {

namespace Core {
class VkzWorkspace;
} // namespace Core

class FilePicker;

class PageContext {
public:
    virtual ~PageContext() = default;

    // A widget a page adds with this property set to true is taken out of the host by the next
    // render instead of deleted, so that render's page may add it again; one it leaves out is
    // deleted then, its property set to false at once.
    static constexpr const char* KeptAcrossRenders = "vkzKeptAcrossRenders";

    virtual Core::VkzWorkspace& Workspace() const = 0;
    // The window: the parent of dialogs and the owner of continuations, which end with it.
    virtual QWidget& Window() = 0;
    virtual const Lumapak::Core::Runtime::CancellationToken& ShutdownToken() const = 0;
    // Cancelled by the next render, a hide or a minimise: the token of animations of this render.
    virtual Lumapak::Core::Runtime::CancellationToken RenderToken() const = 0;
    virtual int RenderCount() const = 0;
    virtual void Navigate(std::string_view page) = 0;
    virtual void Render() = 0;
    virtual void UpdateStatus() = 0;
    virtual void SetStatus(const std::string& text) = 0;
    // Ends the animations of this render (the reduced-motion switch).
    virtual void ReplaceRenderSource() = 0;
    virtual void RunUiTask(std::function<Lumapak::Core::Runtime::Task<void>()> work) = 0;
    virtual void TrackMotion(Lumapak::Core::Runtime::Task<void> task) = 0;
    virtual FilePicker& Files() const = 0;
    // The window's text boxes, kept by the window across renders (MainWindow's contract).
    virtual QLineEdit& FilterBox() const = 0;
    virtual QLineEdit& SearchBox() const = 0;
    virtual QLineEdit& HistoryFilterBox() const = 0;
    // The vertical scroll bar of the page host's scroll area.
    virtual QScrollBar& PageScrollBar() const = 0;
    virtual bool CanHideToTray() const = 0;

    // The window's dialogs (PlanDialogs.cpp; the contracts are MainWindow's).
    virtual Lumapak::Core::Runtime::Task<bool> ConfirmAsync(std::string_view title, std::string_view message,
                                                            bool decision) = 0;
    // The form mapping a profile's environments to targets (MainWindow::MapProfileAsync).
    virtual Lumapak::Core::Runtime::Task<std::optional<Core::ProfilePlanner::EnvironmentMapping>> MapProfileAsync(
        const Core::SoftwareProfile& profile) = 0;
    // The package action flow of a row (MainWindow::RunPackageAsync).
    virtual Lumapak::Core::Runtime::Task<void> RunPackageAsync(Core::InventoryRow row,
                                                               Lumapak::PackageEngine::Enums::OperationType action) = 0;
    virtual Lumapak::Core::Runtime::Task<void> SaveTextAsync(std::string_view suggestedName, std::string text) = 0;
    virtual Lumapak::Core::Runtime::Task<void> DiagnosticsAsync() = 0;

    // The two cards "Übersicht" and "Einstellungen" show, and whether a gsudo offer waits.
    virtual QWidget* ElevationCard() = 0;
    virtual QWidget* SelfUpdateCard() = 0;
    virtual bool HasGsudoOffer() const = 0;
};

// One page: builds its widgets into the page host on every render of it.
class Page {
public:
    explicit Page(PageContext& window) : window_(window) {}
    virtual ~Page() = default;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    virtual void Build(QVBoxLayout& layout) = 0;

protected:
    PageContext& window_;
};

} // namespace VKZ::UpdateManager
