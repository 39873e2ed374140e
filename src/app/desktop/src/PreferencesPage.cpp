/*
 * Builds the settings page from one snapshot of the workspace state and writes changes back one at
 * a time. Build runs down the page in display order, using Check for switches and a local helper
 * for the two interval fields, while the self-update and elevation cards come from the window. A
 * handler that changes a setting runs as a UI task: it changes the locked state, lets the lock go
 * and returns the save. Two switches also act outside the state, one on animations and one on the
 * autostart entry.
 */
#include "PreferencesPage.h"

#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "UiText.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/TimeOfDay.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Platform/SessionIntegration.h"
#include "VKZ/UpdateManager/Core/BackgroundCheckSchedule.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Core::WorkspaceState;

namespace {

// One row of a label (14) standing directly above its field, the field at most 260 wide, on the left.
QWidget* LabelledField(std::string_view label, QWidget* field) {
    // The row has no parent yet; the caller's layout adopts it, and the field becomes a child of
    // the row when it is added below.
    auto* row = new QWidget;
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(PageParts::Label(label, 14));
    field->setMaximumWidth(260);
    stack->addWidget(field, 0, Qt::AlignLeft);
    return row;
}

// The program file autostart starts: the desktop program beside this one, named as the session's
// form expects it.
std::string ProgramFile() {
    // An Xdg session takes the Linux name; any other kind falls back to the Windows one.
    const auto kind = Lumapak::Platform::CurrentSessionIntegration()->Kind();
    const std::string_view name = kind == Lumapak::Platform::SessionKind::Xdg
                                      ? Trust::WindowsIntegration::LinuxExecutableName
                                      : Trust::WindowsIntegration::ExecutableName;
    return (Lumapak::Core::Data::AppPaths::BaseDirectory() / std::string(name)).string();
}

// The interval fields' step in minutes.
constexpr int IntervalStep = 15;

} // namespace

// `setter` runs with the state already locked and works on the reference it gets. The optional
// `then` runs after the lock is released, for effects outside the state. An exception from
// `setter` skips both `then` and the save.
void PreferencesPage::Check(QVBoxLayout& host, std::string_view label, bool value,
                            std::function<void(WorkspaceState& state, bool on)> setter,
                            std::function<void(bool on)> then) {
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    // The label column takes all spare width, which keeps the switch at the card's right edge.
    grid->setColumnStretch(0, 1);
    QLabel* text = Label(label, 14);
    grid->addWidget(text, 0, 0, Qt::AlignVCenter);
    // Both callbacks move into the switch's handler and are copied from there into each task, so a
    // task owns what it calls.
    ToggleSwitch* toggle = Widgets::Switch(value, [this, setter = std::move(setter), then = std::move(then)](bool on) {
        window_.RunUiTask([this, setter, then, on] {
            {
                // The inner block ends the lock before `then` and the save run, so neither starts
                // while this task still holds the state.
                const auto state = window_.Workspace().State()->Lock();
                setter(*state, on);
            }
            if (then) {
                then(on);
            }
            return window_.Workspace().SaveStateAsync();
        });
    });
    // The switch is created without any text, so assistive tools get the label from here.
    toggle->setAccessibleName(Ui::Text(label));
    grid->addWidget(toggle, 0, 1, Qt::AlignVCenter);
    QWidget* card = Card(content);
    card->layout()->setContentsMargins(16, 10, 16, 10);
    host.addWidget(card);
}

void PreferencesPage::Build(QVBoxLayout& host) {
    // The widgets below take their starting values from this copy, so the state need not stay
    // locked while the page is built.
    const WorkspaceState state = window_.Workspace().State()->Snapshot();

    host.addWidget(TextCard("Fühlt sich nach dir an.",
                            "Kurze Übergänge und sanftes Feedback geben Orientierung. Mit reduzierter Bewegung bleibt "
                            "alles direkt erreichbar. Die Windows-Einstellung für Animationen wird ebenfalls "
                            "berücksichtigt."));
    Check(
        host, "Animationen reduzieren", state.ReduceMotion, [](WorkspaceState& s, bool on) { s.ReduceMotion = on; },
        [this](bool on) {
            // The new setting is in force before the render source is replaced and the status
            // refreshed, so both already work under it.
            VkzMotion::SetReduceMotion(on);
            // Running entrance animations stop with the render source they belong to.
            window_.ReplaceRenderSource();
            window_.UpdateStatus();
        });

    host.addWidget(TextCard("Zeitpläne", "Prüfungen und automatische Updates laufen nur, solange VKZ Update Manager "
                                         "im Tray geöffnet ist. Standardmäßig wird ausschließlich geprüft. Updates "
                                         "benötigen die Freigabe am einzelnen Paket."));
    Check(host, "Programmupdates beim Start prüfen", state.CheckOnStartup,
          [](WorkspaceState& s, bool on) { s.CheckOnStartup = on; });
    // The entry is written (or removed) first; when that fails the member keeps its old value.
    Check(host, "Mit Windows im Tray starten", state.StartWithWindows, [](WorkspaceState& s, bool on) {
        Trust::WindowsIntegration::SetAutostart(on, ProgramFile());
        s.StartWithWindows = on;
    });
    Check(host, "Beim Schließen im Tray weiterlaufen", state.MinimizeToTray,
          [](WorkspaceState& s, bool on) { s.MinimizeToTray = on; });
    host.addWidget(Button("Jetzt im Tray weiterlaufen", [this] {
        // The window hides only when the tray can take over, as it could otherwise vanish with no
        // icon to bring it back. The "Beim Schließen" setting is left untouched.
        if (window_.CanHideToTray()) {
            window_.Window().hide();
        } else {
            window_.SetStatus(Ui::Text("Das Tray-Symbol ist noch nicht bereit.").toStdString());
        }
    }));
    Check(host, "Geplante Paketupdates aktivieren", state.ScheduledUpdatesEnabled,
          [](WorkspaceState& s, bool on) { s.ScheduledUpdatesEnabled = on; });

    // A field that may be left empty (then the state's default counts) under its label.
    const auto interval = [this, &host](std::string_view label, int current, std::int32_t WorkspaceState::*member) {
        // The fallback for an empty field is read from a default-constructed state through the
        // same member pointer, so defaults are kept in one place and the helper serves both
        // intervals.
        auto* field = new OptionalNumberBox(WorkspaceState{}.*member, Core::BackgroundCheckSchedule::MinimumMinutes,
                                            Core::BackgroundCheckSchedule::MaximumMinutes, IntervalStep);
        // Set before the signal is connected, so filling in the current value does not trigger a
        // save.
        field->SetValue(current);
        // As wide as the page's other text boxes.
        field->setMinimumWidth(160);
        // Each reported change is stored and saved at once, without a button. The lock is a
        // temporary that ends with the assignment, before the save starts.
        QObject::connect(field, &QSpinBox::valueChanged, &window_.Window(), [this, member](int value) {
            window_.RunUiTask([this, value, member] {
                (*window_.Workspace().State()->Lock()).*member = value;
                return window_.Workspace().SaveStateAsync();
            });
        });
        host.addWidget(LabelledField(label, field));
    };
    interval("Programmupdates: Prüfintervall in Minuten", state.CheckIntervalMinutes,
             &WorkspaceState::CheckIntervalMinutes);
    Check(host, "Freigegebene Programme nach jeder Intervallprüfung automatisch aktualisieren",
          state.UpdateProgramsAfterIntervalCheck,
          [](WorkspaceState& s, bool on) { s.UpdateProgramsAfterIntervalCheck = on; });
    host.addWidget(Label("Nur Pakete mit aktivierter Option „Automatisch aktualisieren“. Ausschlüsse, übersprungene "
                         "Versionen, Hauptversionssperren und ungeklärte Quellen bleiben gesperrt. Standardmäßig aus.",
                         12, "#A3B8CB"));
    Check(host, "VKZ-Eigenupdates beim Start prüfen", state.CheckSelfUpdatesOnStartup,
          [](WorkspaceState& s, bool on) { s.CheckSelfUpdatesOnStartup = on; });
    Check(host, "Im Hintergrund nach VKZ-Eigenupdates suchen", state.SelfUpdateChecksEnabled,
          [](WorkspaceState& s, bool on) { s.SelfUpdateChecksEnabled = on; });
    interval("VKZ Update Manager selbst: Prüfintervall in Minuten", state.SelfUpdateCheckIntervalMinutes,
             &WorkspaceState::SelfUpdateCheckIntervalMinutes);
    host.addWidget(Label("Beide Intervalle gelten auch im Tray. „Beenden“ stoppt die Hintergrundprüfungen. "
                         "VKZ-Eigenupdates werden nur angeboten; ihre Installation bestätigst du selbst.",
                         12, "#A3B8CB"));

    // Unlike the intervals, the time is saved by its own button, since a half-typed entry such as
    // "18:" is not yet a time.
    auto* time = new QLineEdit(QString::fromStdString(state.UpdateTime));
    // Only a hint: a cleared field yields empty text, not 18:00.
    time->setPlaceholderText(QStringLiteral("18:00"));
    host.addWidget(LabelledField("Tägliche Updatezeit (lokale Uhrzeit, HH:mm)", time));
    // The guarded pointer turns null if the field is destroyed first, and the text then counts as
    // empty. The text is copied before the task starts, so the task does not touch the field.
    host.addWidget(Button("Updatezeit speichern", [this, box = QPointer<QLineEdit>(time)] {
        const std::string typed = box ? box->text().toStdString() : std::string();
        window_.RunUiTask([this, typed] {
            // Checked before the state is locked: a rejected entry throws here, so the previous
            // time stays in place and nothing is saved.
            if (!Lumapak::Core::Text::ParseTimeOfDay(typed)) {
                throw Lumapak::Core::InvalidDataError("Eine gültige Uhrzeit eingeben.");
            }
            // Kept as typed ("7:30" stays "7:30"); the schedule reads it with the same rules.
            window_.Workspace().State()->Lock()->UpdateTime = typed;
            return window_.Workspace().SaveStateAsync();
        });
    }));

    host.addWidget(window_.SelfUpdateCard());
    host.addWidget(window_.ElevationCard());
    host.addWidget(Button("Diagnoseexport mit Vorschau",
                          [this] { window_.RunUiTask([this] { return window_.DiagnosticsAsync(); }); }));
}

} // namespace VKZ::UpdateManager
