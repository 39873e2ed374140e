// The options form and the window's two modal dialogs (message and form).

#include "UiSteps.h"

#include "UiText.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageScope.h"
#include "VKZ/UpdateManager/Core/ProfilePlanner.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::PackageScope;
using TextKey = InstallOptions::Text;

namespace {

void AddUnique(std::vector<std::string>& items, const std::string& item) {
    if (std::find(items.begin(), items.end(), item) == items.end()) {
        items.push_back(item);
    }
}

// A stretched combo box with the first item selected, a choice only with more than one item. The
// choice follows the selection as it changes, so it is known after the dialog is gone.
QComboBox* ChoiceBox(const std::vector<std::string>& items, std::shared_ptr<std::string> choice, bool alwaysEnabled) {
    auto* box = new QComboBox;
    for (const std::string& item : items) {
        box->addItem(QString::fromStdString(item));
    }
    box->setCurrentIndex(0);
    box->setEnabled(alwaysEnabled || items.size() > 1);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    *choice = items.empty() ? std::string() : items.front();
    QObject::connect(box, &QComboBox::currentTextChanged, box,
                     [choice](const QString& text) { *choice = text.toStdString(); });
    return box;
}

// A top-level dialog over the window: size, minimum, centred on the window, the brand's background
// and the window's icon. Escape and the frame's close reject it.
QDialog* DialogOver(QWidget& owner, std::string_view title, QSize size) {
    auto* dialog = new QDialog(&owner);
    dialog->setObjectName(QStringLiteral("PlanDialog"));
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setWindowTitle(Ui::Text(title));
    dialog->setWindowIcon(owner.windowIcon());
    dialog->setStyleSheet(QStringLiteral("#PlanDialog { background: %1; }").arg(VkzBrand::CssColor("#080F1A")));
    dialog->setMinimumSize(520, 380);
    dialog->resize(size);
    QRect frame(QPoint(), size);
    frame.moveCenter(owner.frameGeometry().center());
    dialog->move(frame.topLeft());
    return dialog;
}

QHBoxLayout* ButtonRow(QPushButton* cancel, QPushButton* confirm) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    for (QPushButton* button : {cancel, confirm}) {
        if (button != nullptr) {
            button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            row->addWidget(button);
        }
    }
    return row;
}

QScrollArea* Scroller(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

// The message, read-only and selectable, scrolling itself. A text view lays out only the lines it
// shows, so a preview or log of megabytes opens at once, where a wrapping label would lay out all of
// it first. It looks like the window's labels (14, "#A3B8CB", no frame or fill) and takes the focus
// only when clicked, so the buttons keep the keyboard.
QPlainTextEdit* MessageView(std::string_view message) {
    auto* view = new QPlainTextEdit;
    view->setObjectName(QStringLiteral("MessageText"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::ClickFocus);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->document()->setDocumentMargin(0);
    QFont font = view->font();
    font.setPixelSize(14);
    view->setFont(font);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, VkzBrand::Color("#A3B8CB"));
    view->setPalette(palette);
    view->viewport()->setAutoFillBackground(false);
    view->setPlainText(message.empty() ? QString() : Ui::Text(message));
    return view;
}

// The primary "Bestätigen & fortfahren"; its ampersand is doubled, so it is shown instead of
// marking a shortcut key.
QPushButton* ConfirmButton(QDialog* dialog) {
    QPushButton* button = PageParts::PrimaryButton("Bestätigen & fortfahren", [dialog] { dialog->accept(); });
    button->setText(Ui::ShownLiterally(button->text()));
    return button;
}

// Opens the dialog modally over its owner; the task ends with whether it was accepted (the dialog
// is deleted then), and false when the dialog went away with its owner.
Runtime::Task<bool> Open(QDialog* dialog) {
    auto done = std::make_shared<Runtime::TaskCompletionSource<bool>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [done, dialog](int result) {
        done->TrySetResult(result == QDialog::Accepted);
        // Queued rather than deferred, so it is gone once the pending events ran, also where they run
        // without an event loop (a deferred delete waits for one).
        Ui::Post(dialog->parent(), [gone = QPointer<QDialog>(dialog)] { delete gone.data(); });
    });
    QObject::connect(dialog, &QObject::destroyed, [done] { done->TrySetResult(false); });
    dialog->open();
    return done->GetTask();
}

} // namespace

Runtime::Task<bool> MainWindow::ConfirmAsync(std::string_view title, std::string_view message, bool decision) {
    QDialog* dialog = DialogOver(*this, title, {720, 520});
    auto* dock = new QVBoxLayout(dialog);
    dock->setContentsMargins(24, 24, 24, 24);
    dock->setSpacing(0);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(PageParts::Pill(decision ? "DEINE ENTSCHEIDUNG" : "DETAILS", "#79DBFF", "#15344A"), 0,
                       Qt::AlignLeft);
    heading->addWidget(Label(title, 26));
    dock->addLayout(heading);
    dock->addSpacing(20);
    dock->addWidget(MessageView(message), 1);
    dock->addSpacing(16);
    if (decision) {
        dock->addLayout(ButtonRow(Button("Abbrechen", [dialog] { dialog->reject(); }), ConfirmButton(dialog)));
    } else {
        dock->addLayout(ButtonRow(Button("Schließen", [dialog] { dialog->reject(); }), nullptr));
    }
    return Open(dialog);
}

Runtime::Task<bool> MainWindow::ShowPlanDialogAsync(std::string_view title, QWidget* content) {
    QDialog* dialog = DialogOver(*this, title, {760, 560});
    auto* dock = new QVBoxLayout(dialog);
    dock->setContentsMargins(24, 24, 24, 24);
    dock->setSpacing(0);
    dock->addWidget(Label(title, 24));
    dock->addSpacing(16);
    dock->addWidget(Scroller(content), 1);
    dock->addSpacing(16);
    dock->addLayout(ButtonRow(Button("Abbrechen", [dialog] { dialog->reject(); }),
                              PrimaryButton("Plan prüfen", [dialog] { dialog->accept(); })));
    return Open(dialog);
}

Runtime::Task<std::optional<Core::RetryPlan>> MainWindow::PlanPackageAsync(const Core::InventoryRow& row,
                                                                           OperationType action) {
    const auto& package = row.Package();
    const auto manager = package->Manager();
    const auto capabilities = manager->Capabilities();
    const auto& context = package->Identity().Context();
    const std::string currentScope = context.Scope().value_or("");
    const std::string currentArchitecture = context.Architecture().value_or("");

    std::vector<std::string> scopes{currentScope};
    if (action == OperationType::Install && ChoosesScope(*manager)) {
        AddUnique(scopes, std::string(PackageScope::Machine));
        AddUnique(scopes, std::string(PackageScope::User));
    }
    const bool architectureChoice = action == OperationType::Install && capabilities.SupportsCustomArchitectures;
    std::vector<std::string> architectures{currentArchitecture};
    if (architectureChoice) {
        for (const auto& architecture : capabilities.SupportedCustomArchitectures) {
            AddUnique(architectures, architecture);
        }
    }
    const bool versionChoice = action != OperationType::Uninstall && capabilities.SupportsCustomVersions &&
                               capabilities.CanListVersions &&
                               (action != OperationType::Update || manager->CanUpdateToExactVersion());

    auto scope = std::make_shared<std::string>();
    auto architecture = std::make_shared<std::string>();
    auto version = std::make_shared<std::string>();
    QPointer<QWidget> form = new QWidget;
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(Label(Describe(row), 13, "#A3B8CB"));
    stack->addWidget(Label("Installationsbereich", 13));
    stack->addWidget(ChoiceBox(scopes, scope, false));
    stack->addWidget(Label("Architektur (leer = Managerstandard)", 13));
    stack->addWidget(ChoiceBox(architectures, architecture, false));

    auto result = std::make_shared<Runtime::TaskCompletionSource<std::optional<Core::RetryPlan>>>();
    auto finish = [result, row, action, scope, architecture, version, architectureChoice, currentScope,
                   currentArchitecture](bool accepted) {
        if (!accepted) {
            result->TrySetResult(std::optional<Core::RetryPlan>());
            return;
        }
        try {
            const std::string chosenScope = scope->empty() ? currentScope : *scope;
            const std::string chosenArchitecture = architecture->empty() ? currentArchitecture : *architecture;
            auto target = Core::ProfilePlanner::BindOptions(row, chosenScope, chosenArchitecture, action);
            auto options = std::make_shared<InstallOptions>();
            options->Set(TextKey::InstallationScope, chosenScope);
            options->Set(TextKey::Architecture, architectureChoice ? chosenArchitecture : std::string());
            options->Set(TextKey::Version, *version);
            options->VersionIsExplicit = !version->empty();
            Core::ProfilePlanner::ValidateOptions(target, *options, action);
            result->TrySetResult(std::optional<Core::RetryPlan>(
                Core::RetryPlan{std::move(target), action, std::shared_ptr<const InstallOptions>(std::move(options))}));
        } catch (...) {
            result->TrySetException(std::current_exception());
        }
    };
    auto show = [this, form, stack, finish] {
        if (form.isNull()) {
            return;
        }
        // A stack keeps its items at their own height; the dialog's spare height stays below them.
        stack->addStretch(1);
        Ui::Then(ShowPlanDialogAsync("Paketoptionen", form.data()), this,
                 [finish](const Runtime::Task<bool>& shown) { finish(shown.Get()); });
    };
    if (!versionChoice) {
        show();
        return result->GetTask();
    }
    auto helper = manager->DetailsHelper();
    auto listing = Runtime::Run([helper, package] { return helper->GetVersions(package); }, ShutdownToken());
    // The form waits hidden until the versions are known; it goes with the window otherwise.
    form->setParent(this);
    form->hide();
    Ui::Then(listing, this,
             [form, stack, version, manager, package, action, show,
              result](const Runtime::Task<std::vector<std::string>>& done) {
                 if (done.IsFaulted() || done.IsCanceled()) {
                     delete form.data();
                     result->TrySetException(done.Error());
                     return;
                 }
                 std::vector<std::string> items{std::string()};
                 for (const auto& candidate : done.Get()) {
                     if (action == OperationType::Update) {
                         const auto order = manager->CompareVersions(package->Version(), candidate);
                         if (!order || *order >= 0) {
                             continue;
                         }
                     }
                     AddUnique(items, candidate);
                 }
                 auto* label = Label("Exakte Version (leer = angezeigtes Update / Managerstandard)", 13);
                 stack->addWidget(label);
                 stack->addWidget(ChoiceBox(items, version, true));
                 show();
             });
    return result->GetTask();
}

} // namespace VKZ::UpdateManager
