#pragma once
// The desktop program's only window: the sidebar with the brand and the eight navigation buttons, the
// header, status line, page host and footer, over the one workspace. A page is rebuilt from the
// workspace whenever it must change; the workspace's changes (from any thread) only mark the window
// dirty, and a 500 ms timer of the UI thread turns that into one render. Its life after
// construction: the start sequence when it first shows, the tray icon, the schedule loop, the
// closing rule and the one shutdown path Quit. Everything here runs on the UI thread.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"
#include "VKZ/UpdateManager/Core/ProfilePlanner.h"
#include "VKZ/UpdateManager/Core/RetryPlan.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Desktop/PageContext.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSystemTrayIcon;
class QTimer;
class QVBoxLayout;

namespace Lumapak::PackageEngine::Interfaces {
class IPackageManager;
} // namespace Lumapak::PackageEngine::Interfaces

namespace VKZ::UpdateManager {

namespace Core {
class IElevationDetection;
struct ManagerState;
class VkzWorkspace;
} // namespace Core

class FilePicker;
class GsudoCard;
class ScheduleLoop;
class SelfUpdateCardObject;
class UpdateOrbit;

class MainWindow : public QWidget, public PageContext {
    Q_OBJECT

public:
    static constexpr int Width = 1320;
    static constexpr int Height = 850;
    static constexpr int MinimumWidth = 950;
    static constexpr int MinimumHeight = 650;
    static constexpr int SidebarWidth = 228;
    static constexpr std::chrono::milliseconds RenderPeriod{500};
    static constexpr std::chrono::seconds GsudoCheckDelay{1};
    static constexpr std::chrono::seconds SelfUpdateCheckDelay{2};

    // The pages by name, in sidebar order; the name is also the title and the button's text.
    static constexpr std::array<std::string_view, 8> Pages = {
        "Übersicht",  "Updates",         "Installiert", "Paketsuche",
        "Umgebungen", "Softwareprofile", "Verlauf",     "Einstellungen",
    };
    static constexpr std::string_view UpdatesUrl = "vkzupdatemanager://updates";

    // Fills the page host for one page; the pages register theirs (SetPageBuilder).
    using PageBuilder = std::function<void(MainWindow& window, QVBoxLayout& host)>;
    // Ends the UI run with the exit code (the application's exit unless replaced).
    using Shutdown = std::function<void(int exitCode)>;
    // One of the start sequence's card checks (gsudo, self-update), filled by the cards.
    using CardCheck = std::function<Lumapak::Core::Runtime::Task<void>()>;

    // Builds the layout and wires the workspace, the render timer and the scan button. The window keeps
    // the workspace for its life; `startArguments` are the program's (without its path).
    MainWindow(Core::VkzWorkspace& workspace, std::vector<std::string> startArguments, QWidget* parent = nullptr);
    ~MainWindow() override;

    Core::VkzWorkspace& Workspace() const override { return workspace_; }
    QWidget& Window() override { return *this; }
    const std::vector<std::string>& StartArguments() const { return startArguments_; }

    QWidget& Sidebar() const { return *sidebar_; }
    QLabel& TitleText() const { return *title_; }
    QLabel& StatusText() const { return *status_; }
    QLabel& FooterText() const { return *footer_; }
    QPushButton& ScanButton() const { return *scanButton_; }
    QProgressBar& Progress() const { return *progress_; }
    QVBoxLayout& PageHost() const { return *pageHost_; }
    QWidget& Badge() const { return *badge_; }
    QLabel& BadgeText() const { return *badgeText_; }
    // The sidebar button of a page; null for another name.
    QPushButton* NavigationButtonOf(std::string_view page) const;
    // The package lists' filter box, the search page's box and the history page's filter box: owned by
    // the window, placed by their pages on each render, each made on first use (the window's first
    // frame needs none of them).
    QLineEdit& FilterBox() const override;
    QLineEdit& SearchBox() const override;
    QLineEdit& HistoryFilterBox() const override;
    QSystemTrayIcon* TrayIcon() const { return tray_; }
    QScrollBar& PageScrollBar() const override;

    const std::string& CurrentPage() const { return currentPage_; }
    bool IsInitialised() const { return initialised_; }
    bool IsQuitting() const { return quitting_; }
    // How many renders ran (each rebuilds the page).
    int RenderCount() const override { return renderCount_; }
    const Lumapak::Core::Runtime::CancellationToken& ShutdownToken() const override { return shutdownToken_; }
    Lumapak::Core::Runtime::CancellationToken RenderToken() const override { return renderSource_.Token(); }

    // The icon-font glyph of a page; U+E713 for any other name.
    static char32_t PageGlyph(std::string_view page);

    void SetPageBuilder(std::string page, PageBuilder builder);
    // Makes a page's object, the first time the page is built.
    using PageFactory = std::function<std::unique_ptr<Page>(PageContext& window)>;
    // Registers the page: its builder builds the page's object, made on first use and kept.
    void SetPage(std::string page, PageFactory factory);
    // Builds the page's object into the host, making it first; nothing for a page without one.
    void BuildPage(std::string_view page, QVBoxLayout& host);
    void SetShutdown(Shutdown shutdown) { shutdown_ = std::move(shutdown); }
    void SetGsudoCheck(CardCheck check) { gsudoCheck_ = std::move(check); }
    void SetSelfUpdateCheck(CardCheck check) { selfUpdateCheck_ = std::move(check); }
    // The elevation detection the start sequence awaits before the workspace's initialisation (the
    // trust services' detection unless replaced).
    void SetElevationDetection(std::shared_ptr<Core::IElevationDetection> detection) {
        elevation_ = std::move(detection);
    }
    // Whether the desktop shows tray icons (the system's answer unless replaced), asked each time the
    // window would hide to the tray: without a host it stays, so it is never hidden where nobody can
    // reach it. The icon itself is made without asking, as a panel may come up after the program.
    void SetTrayHostCheck(std::function<bool()> check) { trayHostCheck_ = std::move(check); }
    // Whether hiding now leaves the window reachable: the tray icon exists and a host shows it.
    bool CanHideToTray() const override { return tray_ != nullptr && trayHostCheck_(); }

    // Sets the page, renders and scrolls back to the top.
    void Navigate(std::string_view page) override;
    // Rebuilds the current page; does nothing while quitting. A filter box change renders on the
    // next turn of the event loop, once for every keystroke queued until then.
    void Render() override;
    // Badge, scan button, progress bar, footer and status line, without touching the page.
    void UpdateStatus() override;
    // The render timer's rule: when the workspace changed, render the pages that show it and only
    // refresh the status on the pages with input fields.
    void RefreshTick();
    // Runs the user's UI work and reports how it ended in the status line: the cancellation text, or
    // the redacted message of a failure (logged). That text stays through later status refreshes
    // until the user's next RunUiTask starts or a task started after it succeeds. Returns at once.
    void RunUiTask(std::function<Lumapak::Core::Runtime::Task<void>()> work) override;
    // Keeps an animation's task and logs its failure.
    void TrackMotion(Lumapak::Core::Runtime::Task<void> task) override;

    // Announces allowed updates with a notification whose click opens "Updates"; without one the
    // status line takes the message and " Öffne die Ansicht Updates.".
    void ShowUpdateNotification(const std::string& message);
    // Switches to "Updates" and brings the window up.
    void OpenUpdates();
    // Switches to "Einstellungen" and brings the window up (a self-update notification's click).
    void OpenPreferences();
    // Applies a start's arguments: the updates address opens "Updates", anything else shows the window.
    void ActivateFromArguments(const std::vector<std::string>& arguments);

    // The start sequence, once; the first show runs it. The task ends when the sequence has (its
    // failures are shown and logged, never raised).
    Lumapak::Core::Runtime::Task<void> StartAsync();
    // The tray icon with its menu, when the brand's icon file exists.
    void StartTray();
    // Starts the 60 s schedule loop once.
    void ScheduleLoopAsync();
    // One self-update interval check.
    Lumapak::Core::Runtime::Task<void> TickSelfUpdatesAsync();
    // The shutdown path, at most once: cancels the shutdown token, stops the timer and the animations,
    // removes the tray icon and the notifications, waits for the command server, then ends the UI.
    void Quit();

    // The two steps before any package action. ConfirmAsync shows the message in the window's modal
    // message dialog (720 x 520, centred): with a decision it ends true only for "Bestätigen &
    // fortfahren", without one it only shows the text and ends false; Escape and the frame's close end
    // false. The dialog is gone when the task ends.
    Lumapak::Core::Runtime::Task<bool> ConfirmAsync(std::string_view title, std::string_view message,
                                                    bool decision) override;
    // Frames `content` (the dialog takes it) in the modal form dialog (760 x 560, centred); true only
    // for "Plan prüfen".
    Lumapak::Core::Runtime::Task<bool> ShowPlanDialogAsync(std::string_view title, QWidget* content);
    // The options form of one row under "Paketoptionen": scope, architecture and exact version, each
    // a choice only where the manager and the action allow one. Gives the bound plan, none when the
    // user cancelled; the planner's refusals and a failed version listing end the task with their
    // error.
    Lumapak::Core::Runtime::Task<std::optional<Core::RetryPlan>> PlanPackageAsync(
        const Core::InventoryRow& row, Lumapak::PackageEngine::Enums::OperationType action);

    // The window's file pickers (QFileDialog unless replaced; tests inject chosen paths).
    FilePicker& Files() const override { return *files_; }
    void SetFilePicker(std::shared_ptr<FilePicker> picker) { files_ = std::move(picker); }

    // Registers the eight pages' objects (the program does; a test may build one page alone). Each
    // page builds into the host on a render and keeps no widget across renders, except "Verlauf",
    // whose entry list is KeptAcrossRenders while the page stays.
    void RegisterPages();

    // ---- Package actions.
    // Plans the action on the row (the options form), confirms the plan, runs it through the workspace
    // and scans afterwards; a cancelled form or a declined plan runs nothing.
    Lumapak::Core::Runtime::Task<void> RunPackageAsync(Core::InventoryRow row,
                                                       Lumapak::PackageEngine::Enums::OperationType action) override;

    // ---- Elevation card and gsudo check.
    // The trust services the two cards ask (TrustServices.h); the program's own unless replaced.
    class ElevationServices;
    class SelfUpdateClient;
    class SelfUpdateServices;
    // The card of how elevation is set up, with the gsudo offer when one is pending.
    QWidget* ElevationCard() override;
    // Looks for a newer verified gsudo release and keeps it as the pending offer; does nothing while
    // a check or an install runs or the window quits. Its failures end in the card's failure text
    // (the earlier offer stays); a cancellation during shutdown ends it quietly.
    Lumapak::Core::Runtime::Task<void> CheckGsudoAsync();
    // Unless quitting: renders the pages that show the card ("Übersicht", "Einstellungen"), else
    // only the status, whose footer names a pending offer.
    void RefreshElevationCard();
    // Whether an offer waits for the user's confirmation, and the card's gsudo status text.
    bool HasGsudoOffer() const override;
    std::string GsudoStatus() const;
    void SetElevationServices(std::shared_ptr<ElevationServices> services);

    // ---- Self-update check and card.
    // The card of the program's version, the last self-update check and its buttons.
    QWidget* SelfUpdateCard() override;
    // Records the check time and saves the state, then asks the update service for a newer release;
    // a new release is announced by one notification. Does nothing while a check or an install
    // runs or the window quits; failures end in the card's failure text.
    Lumapak::Core::Runtime::Task<void> CheckSelfUpdateAsync();
    // The card's status text and whether a release is offered.
    std::string SelfUpdateStatus() const;
    bool HasSelfUpdateRelease() const;
    void SetSelfUpdateServices(std::shared_ptr<SelfUpdateServices> services);
    // The program's version with three components, "0.0.0" when it has none.
    static std::string ProgramVersion();
    // The product page the online-setup button opens (a build setting).
    static std::string ProductPageUrl();

    // ---- Profiles (ProfileMappingDialog.cpp).
    // The form "Profilumgebungen zuordnen": one choice of a detected, ready target per environment of
    // the profile (grouped by mapping key, in order of first package), none preselected. Gives the
    // chosen manager per mapping key, none when the user cancelled. InvalidDataError when an
    // environment has no fitting target (before the form shows) or a choice was left empty.
    Lumapak::Core::Runtime::Task<std::optional<Core::ProfilePlanner::EnvironmentMapping>> MapProfileAsync(
        const Core::SoftwareProfile& profile) override;

    // ---- Diagnostics and text export.
    // Asks for a file (titled "Export speichern", proposing `suggestedName`) and writes the text there as
    // UTF-8 without byte-order mark; ends at once when the user cancelled the picker.
    Lumapak::Core::Runtime::Task<void> SaveTextAsync(std::string_view suggestedName, std::string text) override;
    // The diagnostics export with its preview ("Diagnoseexport mit Vorschau").
    Lumapak::Core::Runtime::Task<void> DiagnosticsAsync() override;

#ifdef VKZ_TEST_MODES
    // ---- UI capture (the test machine's "--vm-ui-capture").
    // Drives the window through every page, its filter, the compact size, reduced motion and both
    // planning dialogs, renders each stage into a PNG file of the test folder's "reports/ui" and ends
    // with "capture-result.txt", or "capture-error.txt" holding the first failure. Never fails; always
    // ends with Quit. The reduced-motion preference is back as it was before the error file is written.
    Lumapak::Core::Runtime::Task<void> CaptureUserInterfaceAsync();
    // The package plan dialog of an uninstall (nothing to choose, cancel plans nothing) and the profile
    // mapping dialog (no preselected target, the chosen manager object kept), both rendered into the
    // folder; the history stays as it was. Fails with an InvalidOperationError naming the broken check,
    // or the error of a failed step; a dialog of a failed check stays open.
    Lumapak::Core::Runtime::Task<void> CapturePlanningDialogsAsync(std::filesystem::path reportFolder);
#endif

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* BuildSidebar();
    QWidget* BuildMainArea();
    QPushButton* NavigationButton(std::string_view page);
    void BringUp();
    void ApplyVisibilityRule();
    void SetStatus(const std::string& text) override;
    // RunUiTask without taking the place of a shown failure: for work the window starts itself.
    void ReportUiTask(std::function<Lumapak::Core::Runtime::Task<void>()> work);
    void FinishStart();
    void FailStart(const std::exception_ptr& error);
    void StartPipeAndSchedule();
    bool HasStartArgument(std::string_view argument) const;
    void ReplaceRenderSource() override;
    // The box in `box`, made hidden with the window as its parent when there is none yet.
    QLineEdit& TextBox(QLineEdit*& box, const char* name, std::string_view placeholder) const;

    Core::VkzWorkspace& workspace_;
    std::vector<std::string> startArguments_;
    Shutdown shutdown_;
    CardCheck gsudoCheck_;
    CardCheck selfUpdateCheck_;
    std::shared_ptr<Core::IElevationDetection> elevation_;
    std::function<bool()> trayHostCheck_;
    std::shared_ptr<FilePicker> files_;

    // ---- Elevation card: its state and flows in an object of its own (GsudoCard.h), made on first use.
    GsudoCard& Gsudo() const;
    mutable std::unique_ptr<GsudoCard> gsudoCard_;

    // ---- Self-update card: its state and flows in an object of its own (SelfUpdateCardObject.h),
    // made on first use.
    SelfUpdateCardObject& SelfUpdate() const;
    mutable std::unique_ptr<SelfUpdateCardObject> selfUpdateCard_;

    Lumapak::Core::Text::DateTimeOffset windowStart_;
    std::map<std::string, PageBuilder, std::less<>> pageBuilders_;
    std::map<std::string, PageFactory, std::less<>> pageFactories_;
    std::map<std::string, std::unique_ptr<Page>, std::less<>> pageObjects_;

    std::string currentPage_ = "Übersicht";
    std::string previousPage_;
    std::shared_ptr<std::atomic<bool>> dirty_ = std::make_shared<std::atomic<bool>>(false);
    Lumapak::Core::Runtime::CancellationTokenSource shutdownSource_;
    Lumapak::Core::Runtime::CancellationToken shutdownToken_;
    Lumapak::Core::Runtime::CancellationTokenSource renderSource_;
    std::vector<Lumapak::Core::Runtime::Task<void>> motionTasks_;
    Lumapak::Core::Runtime::Task<void> commandServer_;
    Lumapak::Core::Runtime::TaskCompletionSource<void> started_;
    bool startRan_ = false;
    bool initialised_ = false;
    bool quitting_ = false;
    int renderCount_ = 0;
    // The failure (or cancellation) text RunUiTask showed last, kept over the routine status, and
    // how many were shown, so a success only clears one that was there before its task started.
    std::optional<std::string> failure_;
    std::uint64_t failuresShown_ = 0;
    Lumapak::Core::Runtime::EventSubscription changedSubscription_;
    Lumapak::Core::Runtime::EventSubscription updatesFoundSubscription_;
    std::unique_ptr<ScheduleLoop> scheduleLoop_;

    QWidget* sidebar_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* footer_ = nullptr;
    QPushButton* scanButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QScrollArea* pageScroll_ = nullptr;
    QVBoxLayout* pageHost_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* badgeText_ = nullptr;
    mutable QLineEdit* filterBox_ = nullptr;
    mutable QLineEdit* searchBox_ = nullptr;
    mutable QLineEdit* historyFilterBox_ = nullptr;
    std::map<std::string, QPushButton*, std::less<>> navigationButtons_;
    QTimer* renderTimer_ = nullptr;
    // A filter box change renders once the keystrokes already queued are in.
    QTimer* filterRender_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
};

} // namespace VKZ::UpdateManager
