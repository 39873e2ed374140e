// The test machine's UI capture: the real window driven through its pages, its filter, its compact
// size, reduced motion and both planning dialogs, each stage rendered in software into a PNG file
// of the report folder, with a one-line result or the error's text at the end.

#ifdef VKZ_TEST_MODES

#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Core/SoftwareProfile.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::InvalidOperationError;
using Lumapak::PackageEngine::Enums::OperationType;
using Step = std::function<Runtime::Task<void>()>;

namespace {

// The error text in AwaitAll names 4 seconds in words, so the two have to change together.
constexpr std::chrono::seconds AnimationLimit{4};
// Typed into the package filter by the capture, which then requires that no row is left.
constexpr std::string_view NoMatchingPackage = "__vkz_no_matching_package__";
// 96 dots per inch in the PNG's own unit.
constexpr int DotsPerMeter = 3780;

// Runs the steps one after another on the context's thread; the first failing step ends the task
// with its error and skips the rest.
Runtime::Task<void> RunSteps(QObject* context, std::shared_ptr<std::deque<Step>> steps) {
    // The end of the recursion: every step has been taken from the list and none has failed.
    if (steps->empty()) {
        return Runtime::CompletedTask();
    }
    // The step object lives only until this function returns, while its task may still be running.
    // Continuations inside a step therefore need their own copies of what they use, not references
    // to the step's captures.
    Step step = std::move(steps->front());
    steps->pop_front();
    Runtime::Task<void> first;
    // A step may throw before it has a task to return. Turned into a failed task, that error
    // reaches the caller the same way as a later one.
    try {
        first = step();
    } catch (...) {
        return Runtime::FromException(std::current_exception());
    }
    // Get rethrows the finished step's error, which leaves the continuation before the next step
    // is started.
    return Ui::Then(first, context, [context, steps](const auto& prior) {
        prior.Get();
        return RunSteps(context, steps);
    });
}

// A timed delay whose end comes back to the context's thread.
Runtime::Task<void> Wait(QObject* context, std::chrono::milliseconds delay, const Runtime::CancellationToken& token) {
    // Get also passes on a canceled delay, so a shutdown during a wait ends the run instead of
    // starting the next step.
    return Ui::Then(Runtime::Delay(delay, token), context, [](const auto& prior) {
        prior.Get();
        return Runtime::CompletedTask();
    });
}

// Ends once the work queued to the context's thread before it has run.
Runtime::Task<void> AfterQueuedWork(QObject* context) {
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    Ui::Post(context, [done] { done->TrySetResult(); });
    return done->GetTask();
}

// Ends when every task has ended; with a limit, fails once the limit passed first.
Runtime::Task<void> AwaitAll(QObject* context, const std::vector<Runtime::Task<void>>& tasks,
                             std::optional<std::chrono::milliseconds> limit, const Runtime::CancellationToken& token) {
    // One task that ends with all of them. Its result is not read on either path below, so an
    // animation that failed or was canceled counts as ended and does not fail the capture.
    auto all = Runtime::WhenAll(tasks);
    if (!limit) {
        return Ui::Then(all, context, [](const Runtime::Task<void>&) { return Runtime::CompletedTask(); });
    }
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    // Canceled by the window's token or by the end of the tasks, so the delay does not run on
    // after it is no longer needed.
    auto timer =
        std::make_shared<Runtime::CancellationTokenSource>(Runtime::CancellationTokenSource::CreateLinked(token));
    all.Then(
        [done, timer](const Runtime::Task<void>&) {
            // The result is set before the timer is canceled. The delay's continuation then finds
            // a canceled wait and leaves the result alone. Whichever side sets the outcome first
            // wins, and the later attempt has no effect.
            done->TrySetResult();
            timer->Cancel();
        },
        Runtime::TaskContinuation::Synchronous);
    Runtime::Delay(*limit, timer->Token())
        .Then(
            [done](const Runtime::Task<void>& waited) {
                // Only a delay that ran its full time is a timeout. A canceled one means that the
                // tasks ended or the window is shutting down.
                if (!waited.IsCanceled()) {
                    done->TrySetException(std::make_exception_ptr(
                        InvalidOperationError("The entrance animations did not end within 4 seconds.")));
                }
            },
            Runtime::TaskContinuation::Synchronous);
    // The synchronous continuations above run on whichever thread completed their task, so the
    // caller's next step is brought back to the context's thread here.
    return Ui::Then(done->GetTask(), context, [](const auto& prior) {
        prior.Get();
        return Runtime::CompletedTask();
    });
}

// The widgets of a kind under `root` that the current render shows: those of a page that went wait
// hidden for their deletion, while a new one counts before its parent got round to showing it.
template <class W> std::vector<W*> Shown(QWidget& root) {
    std::vector<W*> found;
    for (W* widget : root.findChildren<W*>()) {
        bool hidden = false;
        for (const QWidget* up = widget; up != nullptr && up != &root; up = up->parentWidget()) {
            // A new child widget reports itself as hidden until it is first shown, so hidden alone
            // is not enough. The attribute tells that the state was set by an explicit call. One
            // such ancestor below the root is enough to leave the widget out.
            hidden = hidden || (up->testAttribute(Qt::WA_WState_ExplicitShowHide) && up->isHidden());
        }
        if (!hidden) {
            found.push_back(widget);
        }
    }
    return found;
}

// The button's text as the user reads it, without the shortcut marks. A doubled ampersand is
// parked first, since removing the single ones would lose it: "A && &B" turns into "A & B".
QString ButtonText(const QPushButton& button) {
    QString text = button.text();
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

// Throws when the text is missing or occurs twice, so a capture step does not click a button it
// did not mean. The dialog keeps ownership, and the reference is good only as long as the dialog
// exists.
QPushButton& OnlyButton(QDialog& dialog, std::string_view text) {
    QPushButton* found = nullptr;
    int count = 0;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (ButtonText(*button) == QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
            found = button;
            ++count;
        }
    }
    if (count != 1) {
        throw InvalidOperationError("The dialog holds " + std::to_string(count) + " buttons \"" + std::string(text) +
                                    "\" instead of one.");
    }
    return *found;
}

// The one dialog window the main window owns now.
QDialog& OnlyDialog(QWidget& owner) {
    std::vector<QDialog*> dialogs;
    // A closed dialog can remain a child until it is deleted, so only visible ones count. Dialogs
    // owned by another dialog are left out by the direct search.
    for (QDialog* dialog : owner.findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible()) {
            dialogs.push_back(dialog);
        }
    }
    if (dialogs.size() != 1) {
        throw InvalidOperationError("The main window owns " + std::to_string(dialogs.size()) +
                                    " dialog windows instead of one.");
    }
    return *dialogs.front();
}

// A layout size in whole pixels at 96 dpi: fractions dropped, 2^31 and more clamped.
int WholePixels(double size) {
    // Written as a negation so that NaN is caught along with zero and negative sizes, as every
    // comparison with NaN is false.
    if (!(size > 0)) {
        return 0;
    }
    // Compared before the cast, because converting a double outside the range of int is undefined.
    // 949.9 becomes 949.
    return size >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// Renders the window's whole current layout into `file` as PNG with the raster engine, replacing an
// older file in one step. The image is released on every path.
void SaveWindow(QWidget& window, const std::filesystem::path& file) {
    // A render's new widgets are shown by the event loop's next turn; the image is taken now, so they
    // are shown here as that turn would (parents come before their children in the list).
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // Shows just the widgets that were never shown. One hidden by an explicit call stays
        // hidden, and one under an invisible parent is left alone. A parent shown earlier in this
        // loop already counts as visible for its children.
        if (!widget->isWindow() && !widget->isVisible() && widget->parentWidget()->isVisible() &&
            !(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
            widget->setVisible(true);
        }
    }
    // Layouts settle through posted requests that climb one level per turn (a page's layout, then the
    // scroll area that sizes the page to it); they are sent here so the image never shows a page laid
    // out in the size of the one before it.
    for (int level = 0; level < 4; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    if (QLayout* layout = window.layout()) {
        // Applies the window's own layout now if it is still pending, so the size read next is the
        // settled one.
        layout->activate();
    }
    QImage image(WholePixels(window.width()), WholePixels(window.height()), QImage::Format_ARGB32_Premultiplied);
    // An image of zero width or height is null, as is one whose memory could not be had. Painting
    // on it would produce nothing, so the error names the size.
    if (image.isNull()) {
        throw InvalidOperationError("No render target of " + std::to_string(window.width()) + " x " +
                                    std::to_string(window.height()) + " can be made for " + file.filename().string() +
                                    ".");
    }
    // 96 dots per inch divided by 0.0254 meters per inch is 3779.5, rounded to 3780.
    image.setDotsPerMeterX(DotsPerMeter);
    image.setDotsPerMeterY(DotsPerMeter);
    image.setDevicePixelRatio(1);
    // A new image holds undefined pixels, so areas the window does not paint would show leftovers.
    image.fill(Qt::transparent);
    window.render(&image);
    // Encoded in memory first, so a failed encoding leaves an older file untouched.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw InvalidOperationError("The image " + file.filename().string() + " cannot be encoded.");
    }
    // The write reports failure by its return value, not by throwing. It is turned into an
    // exception so that the running step fails.
    if (const auto error = Lumapak::Platform::WriteFileAtomically(
            file, std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())))) {
        throw Lumapak::Core::IoError("The image " + file.string() + " cannot be written: " + error.message());
    }
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    if (const auto error = Lumapak::Platform::WriteFileAtomically(file, text)) {
        throw Lumapak::Core::IoError("The file " + file.string() + " cannot be written: " + error.message());
    }
}

} // namespace

// Builds the whole list of steps first and runs it at the end, so nothing is driven or saved while
// the list is being made. The steps run one after another on the window's thread, and a failing
// one skips the rest. What they share after this function has returned is captured by value or
// held in shared pointers.
Runtime::Task<void> MainWindow::CaptureUserInterfaceAsync() {
    const auto root = Lumapak::Platform::TestRoot();
    // Without a test folder there is no place for an error file either, so the failure is only
    // logged and the window quits.
    if (!root) {
        Lumapak::Core::Logging::Logger::Error("The UI capture has no test folder.", "CaptureUserInterfaceAsync");
        Quit();
        return Runtime::CompletedTask();
    }
    const auto folder = *root / "reports" / "ui";
    const auto token = shutdownToken_;
    // Shared by the page steps that count it up and by the last step, which writes the total.
    auto pages = std::make_shared<int>(0);
    auto steps = std::make_shared<std::deque<Step>>();
    // Returns a step and does not save yet. The folder and the name are copied into it, as this
    // function's locals are gone when the step runs.
    const auto save = [this, folder](std::string name) {
        return [this, folder, name = std::move(name)] {
            SaveWindow(*this, folder / name);
            return Runtime::CompletedTask();
        };
    };
    const auto wait = [this, token](int milliseconds) {
        return [this, token, milliseconds] { return Wait(this, std::chrono::milliseconds(milliseconds), token); };
    };
    // The list of motion tasks is read when the step runs, so it awaits the animations of the
    // latest navigation and not those present while the steps were built.
    const auto animations = [this, token](std::optional<std::chrono::milliseconds> limit) {
        return [this, token, limit] { return AwaitAll(this, motionTasks_, limit, token); };
    };
    const auto navigate = [this](std::string page) {
        return [this, page = std::move(page)] {
            Navigate(page);
            return Runtime::CompletedTask();
        };
    };

    // 1. The folder and a scan of every manager.
    steps->push_back([this, folder, token] {
        if (const auto error = Lumapak::Platform::CreatePrivateFolders(folder)) {
            throw Lumapak::Core::IoError("The report folder " + folder.string() +
                                         " cannot be made: " + error.message());
        }
        // The next step starts only when the scan has ended, and a failed scan ends the capture.
        return workspace_.ScanAsync(token, false);
    });
    // 2. Nothing renders behind the capture.
    steps->push_back([this] {
        renderTimer_->stop();
        dirty_->store(false);
        resize(1024, 740);
        activateWindow();
        return Runtime::CompletedTask();
    });
    steps->push_back(wait(200));
    // 3. The overview's entrance, twice on the way and once ended.
    steps->push_back([this] {
        // Settles the layout at the new size first, so the entrance does not begin in the old
        // geometry.
        if (QLayout* own = layout()) {
            own->activate();
        }
        previousPage_.clear();
        Navigate("Übersicht");
        return Runtime::CompletedTask();
    });
    // The waits add up: the first image is taken about 70 ms after the navigation, the second
    // about 210 ms after it plus the time the first save took.
    steps->push_back(wait(70));
    steps->push_back(save("motion-01.png"));
    steps->push_back(wait(140));
    steps->push_back(save("motion-02.png"));
    steps->push_back(animations(AnimationLimit));
    steps->push_back(save("motion-03.png"));
    // 4. Every page through its navigation button.
    for (const auto page : Pages) {
        // Looked up while the list is built and used in later steps, so the navigation buttons
        // have to survive every change of page.
        QPushButton* button = NavigationButtonOf(page);
        steps->push_back([this, button] {
            button->setFocus(Qt::TabFocusReason);
            button->click();
            // The click may leave work in the queue. It has to run before the next step reads the
            // motion tasks, or that step could await the previous page's.
            return AfterQueuedWork(this);
        });
        steps->push_back(animations(AnimationLimit));
        steps->push_back([this, button, pages, folder] {
            // The button pressed two steps earlier must still be marked once the page has settled.
            // The image is taken only after this holds.
            if (!VkzBrand::HasStyleClass(*button, "selected")) {
                throw InvalidOperationError("Navigation selection was lost.");
            }
            ++*pages;
            // Two digits keep the files in page order when sorted by name: the first page gives
            // 01.png, a tenth would give 10.png.
            const std::string number = (*pages < 10 ? "0" : "") + std::to_string(*pages);
            SaveWindow(*this, folder / (number + ".png"));
            return Runtime::CompletedTask();
        });
    }
    // 5. The first package row's options.
    steps->push_back(navigate("Updates"));
    // Without a limit, this waits as long as the animations take and does not fail on their
    // duration.
    steps->push_back(animations(std::nullopt));
    steps->push_back([this, token, folder] {
        const auto expanders = Shown<Expander>(*pageHost_->parentWidget());
        // With no package row on the page there is nothing to expand. The step then succeeds and
        // updates-options.png is not written.
        if (expanders.empty()) {
            return Runtime::CompletedTask();
        }
        expanders.front()->SetExpanded(true);
        // The pause lets the expansion finish before the image is taken. The step's task ends
        // after the save, so the following step cannot change the page too early.
        return Ui::Then(Wait(this, std::chrono::milliseconds(350), token), this, [this, folder](const auto& prior) {
            prior.Get();
            SaveWindow(*this, folder / "updates-options.png");
            return Runtime::CompletedTask();
        });
    });
    // 6. A filter that matches nothing keeps the box, its focus and its text.
    steps->push_back([this] {
        FilterBox().setFocus(Qt::OtherFocusReason);
        FilterBox().setText(QString::fromUtf8(NoMatchingPackage.data(), NoMatchingPackage.size()));
        return Runtime::CompletedTask();
    });
    steps->push_back(wait(150));
    steps->push_back([this, folder] {
        // Typing into the filter renders the rows anew. No row may be left, and the box must have
        // kept both its focus and the typed text.
        if (!Shown<Expander>(*pageHost_->parentWidget()).empty() || !FilterBox().hasFocus() ||
            FilterBox().text().toStdString() != NoMatchingPackage) {
            throw InvalidOperationError("The package filter or focus preservation failed.");
        }
        SaveWindow(*this, folder / "updates-empty.png");
        // Emptied again, so the compact image of the same page is not filtered.
        FilterBox().setText(QString());
        return Runtime::CompletedTask();
    });
    // 7. The compact size.
    steps->push_back([this] {
        resize(950, 700);
        Navigate("Übersicht");
        return Runtime::CompletedTask();
    });
    steps->push_back(animations(std::nullopt));
    steps->push_back(wait(100));
    steps->push_back(save("compact-dashboard.png"));
    steps->push_back(navigate("Updates"));
    steps->push_back(animations(std::nullopt));
    steps->push_back(save("compact-updates.png"));
    // 8. Reduced motion through the preferences' switch, restored whatever happens.
    steps->push_back([this, folder] {
        // Read before anything is switched, as this is the value to restore.
        const bool noted = workspace_.State()->Snapshot().ReduceMotion;
        // A list of its own, so that a failure in it reaches the continuation below, which
        // restores the setting, before it ends the outer run.
        auto block = std::make_shared<std::deque<Step>>();
        block->push_back([this] {
            Navigate("Einstellungen");
            // The first switch on the page is taken to be the one for reduced motion. If another
            // switch were placed before it, the check in the next step would fail.
            const auto toggles = Shown<ToggleSwitch>(*pageHost_->parentWidget());
            if (toggles.empty()) {
                throw InvalidOperationError("The preferences page shows no switch \"Animationen reduzieren\".");
            }
            toggles.front()->setChecked(true);
            return workspace_.SaveStateAsync();
        });
        block->push_back([this, folder] {
            // The switch has to act in both places, on the motion rules in force and on the
            // workspace's state.
            if (VkzMotion::IsAllowed() || !workspace_.State()->Snapshot().ReduceMotion) {
                throw InvalidOperationError("Reduced motion was not applied.");
            }
            Navigate("Übersicht");
            // Tested directly after the navigation, without returning to the event loop. Tasks
            // that are already complete are fine, as is an empty list.
            if (std::any_of(motionTasks_.begin(), motionTasks_.end(),
                            [](const Runtime::Task<void>& task) { return !task.IsCompleted(); })) {
                throw InvalidOperationError("Reduced-motion navigation started an animation.");
            }
            SaveWindow(*this, folder / "reduced-motion.png");
            return Runtime::CompletedTask();
        });
        // The block's outcome is not read yet, so the restoring below also runs after a failure.
        return Ui::Then(RunSteps(this, block), this, [this, noted](const Runtime::Task<void>& ended) {
            {
                // The inner braces release the state's lock before the save below is started.
                const auto state = workspace_.State()->Lock();
                state->ReduceMotion = noted;
            }
            VkzMotion::SetReduceMotion(noted);
            // A failed save is reported first. Otherwise the block's own error is raised here,
            // after the setting has been restored, and ends the capture.
            return Ui::Then(workspace_.SaveStateAsync(), this, [ended](const auto& prior) {
                prior.Get();
                ended.Get();
                return Runtime::CompletedTask();
            });
        });
    });
    // 9. The planning dialogs.
    steps->push_back([this, folder] { return CapturePlanningDialogsAsync(folder); });
    // 10. The result line.
    steps->push_back([this, folder, pages] {
        // Reached only when every step before it succeeded. The page count and the inventory are
        // read now, not when the list was built.
        const std::string line = "Rendered " + std::to_string(*pages) + " real application pages in " +
                                 Lumapak::Platform::ComputerName() +
                                 "; inventory=" + std::to_string(workspace_.Installed()->size()) +
                                 "; updates=" + std::to_string(workspace_.Updates()->size()) + ". " +
                                 "MotionAllowed=" + (VkzMotion::IsAllowed() ? "True" : "False") +
                                 "; finite animation tasks awaited; navigation, filter, expanded options, compact "
                                 "layout and reduced-motion preference exercised. NativeBuild=True.";
        WriteText(folder / "capture-result.txt", line);
        return Runtime::CompletedTask();
    });

    // 11 and 12: the error's text instead of the result, and the window quits in every case.
    return Ui::Then(RunSteps(this, steps), this, [this, folder](const Runtime::Task<void>& ended) {
        // The error is taken as a value instead of being rethrown by Get, so control goes on to
        // Quit.
        if (ended.IsFaulted() || ended.IsCanceled()) {
            const auto error = ended.Error();
            Lumapak::Core::Logging::Logger::Error(error, "CaptureUserInterfaceAsync");
            // A failure to write the error file is logged and goes no further, as it must not keep
            // the window from quitting.
            try {
                WriteText(folder / "capture-error.txt", Lumapak::Core::DescribeException(error));
            } catch (const std::exception& failure) {
                Lumapak::Core::Logging::Logger::Error(failure, "CaptureUserInterfaceAsync");
            }
        }
        Quit();
        return Runtime::CompletedTask();
    });
}

// Drives the uninstall options and the profile mapping like a user would, against a real package
// of the inventory. Each dialog is opened in one step and answered in the next, and the last step
// proves that planning left the history alone.
Runtime::Task<void> MainWindow::CapturePlanningDialogsAsync(std::filesystem::path reportFolder) {
    const auto token = shutdownToken_;
    const auto installed = workspace_.Installed();
    // Takes the first package whose manager can uninstall, since the options dialog is opened for
    // that operation.
    const auto row = std::find_if(installed->begin(), installed->end(), [](const Core::InventoryRow& candidate) {
        return candidate.Package()->Manager()->Capabilities().SupportsUninstall;
    });
    if (row == installed->end()) {
        return Runtime::FromException(std::make_exception_ptr(
            InvalidOperationError("No installed package of a manager that can uninstall was found.")));
    }
    // Copied, because the steps run after this function has returned and its iterator and snapshot
    // are gone.
    const Core::InventoryRow chosen = *row;
    const std::size_t historyCount = workspace_.History().size();
    auto steps = std::make_shared<std::deque<Step>>();
    // Filled by the step that opens the dialog and awaited by the one that answers it, so the
    // holder is shared between them.
    auto plan = std::make_shared<Runtime::Task<std::optional<Core::RetryPlan>>>();
    auto mapping = std::make_shared<Runtime::Task<std::optional<Core::ProfilePlanner::EnvironmentMapping>>>();

    // The uninstall's options: nothing to choose, and a cancel plans nothing.
    steps->push_back([this, chosen, plan, token] {
        *plan = PlanPackageAsync(chosen, OperationType::Uninstall);
        // Waits for the dialog to appear and not for the plan, whose task stays open until the
        // dialog is answered. Returning the plan's task here would keep the answering step from
        // ever running.
        return Wait(this, std::chrono::milliseconds(100), token);
    });
    steps->push_back([this, plan, reportFolder] {
        QDialog& dialog = OnlyDialog(*this);
        const auto boxes = dialog.findChildren<QComboBox*>();
        // The context of an existing installation is fixed, so every drop-down list has to be
        // disabled. A dialog without any passes as well.
        if (std::any_of(boxes.begin(), boxes.end(), [](const QComboBox* box) { return box->isEnabled(); })) {
            throw InvalidOperationError("Existing uninstall context can be changed in the plan dialog.");
        }
        SaveWindow(dialog, reportFolder / "planning-options.png");
        OnlyButton(dialog, "Abbrechen").click();
        // Awaited after the click, as canceling is what completes the task. An empty result is the
        // expected answer.
        return Ui::Then(*plan, this, [](const auto& plannedTask) {
            const std::optional<Core::RetryPlan>& planned = plannedTask.Get();
            if (planned) {
                throw InvalidOperationError("Canceling package options returned an executable plan.");
            }
            return Runtime::CompletedTask();
        });
    });
    // The profile mapping: no target until one is chosen, and the chosen manager object kept.
    steps->push_back([this, chosen, mapping, token] {
        const auto& package = *chosen.Package();
        auto profile = std::make_unique<Core::SoftwareProfile>();
        profile->Name = "VM mapping fixture";
        Core::ProfilePackage entry;
        entry.ManagerId = package.Manager()->Id();
        entry.Source = ShownSourceUrl(chosen);
        entry.PackageId = package.Id();
        entry.Environment = "Beispielumgebung";
        profile->Packages.push_back(std::move(entry));
        *mapping = MapProfileAsync(*profile);
        return Wait(this, std::chrono::milliseconds(100), token);
    });
    steps->push_back([this, mapping, reportFolder] {
        QDialog& dialog = OnlyDialog(*this);
        const auto boxes = dialog.findChildren<QComboBox*>();
        if (boxes.size() != 1) {
            throw InvalidOperationError("The mapping dialog holds " + std::to_string(boxes.size()) +
                                        " drop-down lists instead of one.");
        }
        // An index of -1 is Qt's value for no selection. Any other would mean that the dialog had
        // picked a target by itself.
        if (boxes.front()->currentIndex() != -1) {
            throw InvalidOperationError("A profile target was silently selected.");
        }
        boxes.front()->setCurrentIndex(0);
        SaveWindow(dialog, reportFolder / "planning-environments.png");
        OnlyButton(dialog, "Plan prüfen").click();
        return Ui::Then(*mapping, this, [this](const auto& mappedTask) {
            const std::optional<Core::ProfilePlanner::EnvironmentMapping>& mapped = mappedTask.Get();
            const auto managers = workspace_.Managers();
            // Exactly one environment must be mapped, and its manager must be one the workspace
            // holds now. An empty result fails at the first test, so the mapping is not read then.
            const bool kept = mapped && mapped->size() == 1 &&
                              std::any_of(managers.begin(), managers.end(), [&](const Core::ManagerState& state) {
                                  return state.Manager == mapped->begin()->second;
                              });
            if (!kept) {
                throw InvalidOperationError(
                    "The profile mapping did not retain the explicitly selected manager instance.");
            }
            return Runtime::CompletedTask();
        });
    });
    steps->push_back([this, historyCount] {
        // Compared with the count taken before the first dialog, so an entry added by either
        // dialog is noticed.
        if (workspace_.History().size() != historyCount) {
            throw InvalidOperationError("Planning changed package history.");
        }
        return Runtime::CompletedTask();
    });
    return RunSteps(this, steps);
}

} // namespace VKZ::UpdateManager

#endif
