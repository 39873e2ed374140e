// The plan and confirm dialogs over the window: the message and form dialogs found as the one dialog
// the window owns and driven by their buttons and keys, the row and plan texts, and the options form
// with what it binds.

#include "DesktopTestSupport.h"
#include "ManagerSetSupport.h"
#include "PageTestSupport.h"
#include "WindowTestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
namespace PageParts = VKZ::UpdateManager::PageParts;
namespace Runtime = Lumapak::Core::Runtime;
using Core::InventoryRow;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::Package;
using VKZ::UpdateManager::MainWindow;
using TextKey = InstallOptions::Text;
using VkzDesktopTest::ButtonOf;
using VkzDesktopTest::Close;
using VkzDesktopTest::CloseBy;
using VkzDesktopTest::Shown;

// Answers a fixed version list, or fails when told to.
class Versions : public Lumapak::PackageEngine::Interfaces::IPackageDetailsHelper {
public:
    void GetDetails(Lumapak::PackageEngine::Packages::PackageDetails&) override {}
    std::vector<std::string> GetVersions(const PackagePtr&) override {
        if (fail) {
            throw Lumapak::Core::InvalidOperationError("Versionsliste nicht lesbar");
        }
        return list;
    }
    std::vector<std::string> list{"3.0", "2.0", "3.0", "1.5", "1.0", "nightly"};
    bool fail = false;
};

class PlanDialogs : public VkzDesktopTest::WindowFixture {
protected:
    void SetUp() override {
        OpenWindow();
        manager_->MutableProperties().DisplayName = "Fake Manager";
        manager_->SetContext(InstallationContext(std::optional<std::string>("user"), std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, std::optional<std::string>("x64")));
        manager_->SetDetailsHelper(versions_);
    }

    InventoryRow Row(std::string version = "1.5", std::string newVersion = "2.0",
                     std::string url = "https://feed.example/v3/index.json") {
        source_ = std::make_shared<ModelTest::FakeSource>(*manager_, "main", std::move(url));
        return InventoryRow(std::make_shared<Package>("Demo App", "Demo.App", std::move(version), std::move(newVersion),
                                                      source_, manager_),
                            "Windows");
    }

    // The one dialog the window owns, once it is open.
    QDialog* OpenDialog() { return VkzDesktopTest::OpenDialogOf(*window_); }
    static std::vector<std::string> Texts(QWidget& root) {
        std::vector<std::string> texts;
        for (QWidget* widget : root.findChildren<QWidget*>()) {
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
                texts.push_back(label->text().toStdString());
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                texts.push_back(Shown(button->text()).toStdString());
            } else if (auto* view = qobject_cast<QPlainTextEdit*>(widget)) {
                texts.push_back(view->toPlainText().toStdString());
            }
        }
        return texts;
    }
    template <class T> T Finished(const Runtime::Task<T>& task) {
        EXPECT_TRUE(PumpUntil([&] { return task.IsCompleted(); }));
        return task.Get();
    }

    std::shared_ptr<ModelTest::FakeManager> manager_ = std::make_shared<ModelTest::FakeManager>("Fake", "fake");
    std::shared_ptr<ModelTest::FakeSource> source_;
    std::shared_ptr<Versions> versions_ = std::make_shared<Versions>();
};

TEST_F(PlanDialogs, MessageDialogIsTrueOnlyForTheConfirmButton) {
    struct Case {
        bool decision;
        Close close;
        bool result;
    };
    for (const Case c : std::vector<Case>{{true, Close::Confirm, true},
                                          {true, Close::Cancel, false},
                                          {true, Close::Escape, false},
                                          {true, Close::Frame, false},
                                          {false, Close::Cancel, false},
                                          {false, Close::Escape, false},
                                          {false, Close::Frame, false}}) {
        SCOPED_TRACE(testing::Message() << c.decision << " " << static_cast<int>(c.close));
        const auto answer = window_->ConfirmAsync("Paketaktion bestätigen", "Zeile eins\nZeile zwei", c.decision);
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        QPointer<QDialog> gone = dialog;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Paketaktion bestätigen"));
        EXPECT_EQ(dialog->size(), QSize(720, 520));
        EXPECT_EQ(dialog->minimumSize(), QSize(520, 380));
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        const std::vector<std::string> expected =
            c.decision
                ? std::vector<std::string>{"DEINE ENTSCHEIDUNG", "Paketaktion bestätigen", "Zeile eins\nZeile zwei",
                                           "Abbrechen", "Bestätigen & fortfahren"}
                : std::vector<std::string>{"DETAILS", "Paketaktion bestätigen", "Zeile eins\nZeile zwei", "Schließen"};
        EXPECT_EQ(Texts(*dialog), expected);
        const QString cancel = c.decision ? QStringLiteral("Abbrechen") : QStringLiteral("Schließen");
        CloseBy(*dialog, c.close, QStringLiteral("Bestätigen & fortfahren"), cancel);
        EXPECT_EQ(Finished(answer), c.result);
        EXPECT_TRUE(PumpUntil([&] { return gone.isNull(); })) << "each call makes and removes its own dialog";
    }
}

TEST_F(PlanDialogs, FormDialogFramesTheContentAndIsTrueOnlyForPlanPruefen) {
    struct Case {
        Close close;
        bool result;
    };
    for (const Case c : std::vector<Case>{
             {Close::Confirm, true}, {Close::Cancel, false}, {Close::Escape, false}, {Close::Frame, false}}) {
        SCOPED_TRACE(static_cast<int>(c.close));
        QPointer<QLabel> content = new QLabel(QStringLiteral("Formular"));
        const auto answer = window_->ShowPlanDialogAsync("Profilumgebungen zuordnen", content);
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->size(), QSize(760, 560));
        EXPECT_EQ(dialog->minimumSize(), QSize(520, 380));
        EXPECT_TRUE(dialog->isAncestorOf(content));
        EXPECT_EQ(Texts(*dialog),
                  (std::vector<std::string>{"Profilumgebungen zuordnen", "Formular", "Abbrechen", "Plan prüfen"}));
        CloseBy(*dialog, c.close, QStringLiteral("Plan prüfen"), QStringLiteral("Abbrechen"));
        EXPECT_EQ(Finished(answer), c.result);
    }
}

TEST_F(PlanDialogs, RowAndPlanTextsShowTheSourceWithoutCredentials) {
    const auto row = Row("1.5", "2.0", "https://token:secret@Feed.Example:8443/v3/index.json?key=abc#top");
    EXPECT_EQ(PageParts::Describe(row), "Demo.App   1.5 → 2.0\n"
                                        "Fake Manager · https://feed.example:8443/v3/index.json\n"
                                        "Windows · Managerstandard");
    struct Case {
        OperationType action;
        std::string scope, architecture, version;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {OperationType::Update, "", "", "",
              "Update: Demo App (Demo.App)\nZielversion: 2.0\n"
              "Fake Manager · https://feed.example:8443/v3/index.json\nWindows\n"
              "Bereich:  · Architektur: Managerstandard"},
             {OperationType::Update, "user", "x64", "3.0",
              "Update: Demo App (Demo.App)\nZielversion: 3.0\n"
              "Fake Manager · https://feed.example:8443/v3/index.json\nWindows\nBereich: user · Architektur: x64"},
             {OperationType::Uninstall, "user", "", "",
              "Uninstall: Demo App (Demo.App)\nZielversion: 1.5\n"
              "Fake Manager · https://feed.example:8443/v3/index.json\nWindows\n"
              "Bereich: user · Architektur: Managerstandard"},
             {OperationType::Install, "machine", "arm64", "",
              "Install: Demo App (Demo.App)\nZielversion: aktueller Managerstandard\n"
              "Fake Manager · https://feed.example:8443/v3/index.json\nWindows\n"
              "Bereich: machine · Architektur: arm64"},
         }) {
        SCOPED_TRACE(c.expected);
        InstallOptions options;
        options.Set(TextKey::InstallationScope, c.scope);
        options.Set(TextKey::Architecture, c.architecture);
        options.Set(TextKey::Version, c.version);
        EXPECT_EQ(PageParts::DescribePlan(row, c.action, options), c.expected);
    }
    struct UrlCase {
        std::string url, shown;
    };
    for (const UrlCase& c : std::vector<UrlCase>{
             {"winget", "winget"}, {"", ""}, {"C:\\Feeds\\local", "C:\\Feeds\\local"}, {"https://user:pw@[::1", ""}}) {
        EXPECT_EQ(PageParts::ShownSourceUrl(c.url), c.shown) << c.url;
    }
}

struct FormCase {
    const char* name;
    std::string managerId;
    OperationType action;
    bool customScopes, customArchitectures, customVersions, exactUpdates;
    std::vector<std::string> scopes, architectures;
    std::optional<std::vector<std::string>> versions; // none: no version box
};

// The form's combo boxes in order: scope, architecture, then the version box when offered.
TEST_F(PlanDialogs, OptionsFormOffersOnlyWhatTheManagerAndTheActionAllow) {
    constexpr auto I = OperationType::Install;
    constexpr auto U = OperationType::Update;
    constexpr auto R = OperationType::Uninstall;
    const std::vector<std::string> allVersions{"", "3.0", "2.0", "1.5", "1.0", "nightly"};
    const std::vector<FormCase> cases{
        {"no capabilities", "fake", U, false, false, false, false, {"user"}, {"x64"}, std::nullopt},
        {"install, every choice",
         "fake",
         I,
         true,
         true,
         true,
         false,
         {"user", "machine"},
         {"x64", "arm64", "x86"},
         allVersions},
        {"dotnet-tool keeps its scope", "dotnet-tool", I, true, false, false, false, {"user"}, {"x64"}, std::nullopt},
        {"update: only newer versions",
         "fake",
         U,
         true,
         true,
         true,
         true,
         {"user"},
         {"x64"},
         std::vector<std::string>{"", "3.0", "2.0"}},
        {"update without exact updates", "fake", U, false, false, true, false, {"user"}, {"x64"}, std::nullopt},
        {"uninstall never asks a version", "fake", R, true, true, true, true, {"user"}, {"x64"}, std::nullopt},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        manager_->MutableProperties().Id = c.managerId;
        auto& capabilities = manager_->MutableCapabilities();
        capabilities.SupportsCustomScopes = c.customScopes;
        capabilities.SupportsCustomArchitectures = c.customArchitectures;
        capabilities.SupportedCustomArchitectures = {"x64", "arm64", "x86"};
        capabilities.SupportsCustomVersions = c.customVersions;
        manager_->SetCanUpdateToExactVersion(c.exactUpdates);
        const auto plan = window_->PlanPackageAsync(Row(), c.action);
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Paketoptionen"));
        const auto boxes = dialog->findChildren<QComboBox*>();
        ASSERT_EQ(boxes.size(), c.versions ? 3 : 2);
        auto items = [](QComboBox* box) {
            std::vector<std::string> texts;
            for (int i = 0; i < box->count(); ++i) {
                texts.push_back(box->itemText(i).toStdString());
            }
            return texts;
        };
        EXPECT_EQ(items(boxes[0]), c.scopes);
        EXPECT_EQ(boxes[0]->isEnabled(), c.scopes.size() > 1);
        EXPECT_EQ(items(boxes[1]), c.architectures);
        EXPECT_EQ(boxes[1]->isEnabled(), c.architectures.size() > 1);
        std::vector<std::string> labels{"Installationsbereich", "Architektur (leer = Managerstandard)"};
        if (c.versions) {
            EXPECT_EQ(items(boxes[2]), *c.versions);
            EXPECT_EQ(boxes[2]->currentIndex(), 0);
            EXPECT_TRUE(boxes[2]->isEnabled());
            labels.push_back("Exakte Version (leer = angezeigtes Update / Managerstandard)");
        }
        // Texts keep their own height; the dialog's spare height stays below the form.
        QApplication::processEvents();
        for (const QLabel* label : boxes[0]->parentWidget()->findChildren<QLabel*>()) {
            EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        auto texts = Texts(*dialog);
        ASSERT_GE(texts.size(), labels.size() + 1);
        EXPECT_EQ(texts[1], PageParts::Describe(Row()));
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.begin() + 2 + static_cast<long>(labels.size())),
                  labels);
        ButtonOf(*dialog, QStringLiteral("Abbrechen"))->click();
        EXPECT_FALSE(Finished(plan).has_value()) << "a cancelled form plans nothing";
    }
}

TEST_F(PlanDialogs, AcceptedFormBindsTheChosenOptions) {
    auto& capabilities = manager_->MutableCapabilities();
    capabilities.SupportsCustomScopes = true;
    capabilities.SupportsCustomArchitectures = true;
    capabilities.SupportedCustomArchitectures = {"x64", "arm64"};
    capabilities.SupportsCustomVersions = true;
    manager_->SetCanUpdateToExactVersion(true);
    struct Case {
        const char* name;
        OperationType action;
        int scope, architecture, version; // item indices; -1 keeps the first
        std::string boundScope, boundArchitecture, boundVersion;
    };
    for (const Case& c : std::vector<Case>{
             {"install as chosen", OperationType::Install, 1, 1, 2, "machine", "arm64", "2.0"},
             {"install as offered", OperationType::Install, -1, -1, -1, "user", "x64", ""},
             {"update without version", OperationType::Update, -1, -1, -1, "user", "", ""},
             {"update to a newer version", OperationType::Update, -1, -1, 1, "user", "", "3.0"},
         }) {
        SCOPED_TRACE(c.name);
        const auto row = Row();
        const auto plan = window_->PlanPackageAsync(row, c.action);
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        const auto boxes = dialog->findChildren<QComboBox*>();
        ASSERT_EQ(boxes.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const int index = std::vector<int>{c.scope, c.architecture, c.version}[static_cast<std::size_t>(i)];
            if (index >= 0) {
                boxes[i]->setCurrentIndex(index);
            }
        }
        ButtonOf(*dialog, QStringLiteral("Plan prüfen"))->click();
        const auto result = Finished(plan);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->Action, c.action);
        EXPECT_EQ(result->Options->Get(TextKey::InstallationScope), c.boundScope);
        EXPECT_EQ(result->Options->Get(TextKey::Architecture), c.boundArchitecture);
        EXPECT_EQ(result->Options->Version(), c.boundVersion);
        EXPECT_EQ(result->Options->VersionIsExplicit, !c.boundVersion.empty());
        const auto& context = result->Target.Package()->Identity().Context();
        EXPECT_EQ(context.Scope().value_or(""), c.action == OperationType::Install ? c.boundScope : "user");
        EXPECT_EQ(context.Architecture().value_or(""),
                  c.action == OperationType::Install ? c.boundArchitecture : "x64");
    }
}

TEST_F(PlanDialogs, RefusalsAndAFailedVersionListingEndThePlanning) {
    auto& capabilities = manager_->MutableCapabilities();
    capabilities.SupportsCustomVersions = true;
    manager_->SetCanUpdateToExactVersion(true);
    // The listing fails: no dialog, the planning ends with the error.
    versions_->fail = true;
    const auto failed = window_->PlanPackageAsync(Row(), OperationType::Install);
    EXPECT_TRUE(PumpUntil([&] { return failed.IsCompleted(); }));
    EXPECT_TRUE(failed.IsFaulted());
    EXPECT_TRUE(window_->findChildren<QDialog*>().isEmpty());
    versions_->fail = false;
    // A version the planner refuses (option-like) ends with its message.
    versions_->list = {"-1.0"};
    const auto refused = window_->PlanPackageAsync(Row(), OperationType::Install);
    QDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChildren<QComboBox*>()[2]->setCurrentIndex(1);
    ButtonOf(*dialog, QStringLiteral("Plan prüfen"))->click();
    EXPECT_TRUE(PumpUntil([&] { return refused.IsCompleted(); }));
    try {
        refused.Get();
        ADD_FAILURE() << "refused version planned";
    } catch (const Lumapak::Core::InvalidDataError& error) {
        EXPECT_STREQ(error.what(), "Die exakte Zielversion wird nicht unterstützt oder ist ungültig.");
    }
}

// Runs xdotool and gives what it printed; a failure to run fails the case.
QString XDoTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/xdotool"), arguments);
    EXPECT_TRUE(tool.waitForFinished(10000)) << arguments.join(' ').toStdString();
    EXPECT_EQ(tool.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                  << tool.readAllStandardError().toStdString();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Where the X server has the window (root coordinates), not where Qt believes it is.
QRect ServerGeometry(const QWidget& window) {
    const QString shell =
        XDoTool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window.winId())});
    QRect geometry;
    for (const QString& line : shell.split('\n', Qt::SkipEmptyParts)) {
        const auto value = line.section('=', 1).toInt();
        if (line.startsWith(QStringLiteral("X="))) {
            geometry.moveLeft(value);
        } else if (line.startsWith(QStringLiteral("Y="))) {
            geometry.moveTop(value);
        } else if (line.startsWith(QStringLiteral("WIDTH="))) {
            geometry.setWidth(value);
        } else if (line.startsWith(QStringLiteral("HEIGHT="))) {
            geometry.setHeight(value);
        }
    }
    return geometry;
}

void ClickAt(QPoint global) {
    XDoTool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

// Gives the X server's input focus to the window and types the text there.
void TypeInto(const QWidget& window, const QString& text) {
    XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window.winId()),
             QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

QPoint CentreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

// Both dialogs in a real X server over the shown window: where the server puts them, what it shows
// of them, and the window refusing the pointer and the keyboard while one is open. The cancel click
// goes through the server after the refused input, so once the dialog is gone that input was handled.
// Runs under Xvfb only (desktop.Xvfb.*).
TEST_F(PlanDialogs, DialogsSitCentredInTheirColourAndBlockTheWindowInAnXServer) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string_view(platform) != "xcb" || ::access("/usr/bin/xdotool", X_OK) != 0) {
        GTEST_SKIP() << "needs an X server and xdotool";
    }
    VKZ_SKIP_UNDER_ASAN("Qt's xcb platform leaks libdbus buffers");
    QLineEdit& box = window_->FilterBox();
    window_->SetPageBuilder("Updates", [&box](MainWindow&, QVBoxLayout& host) {
        host.addWidget(&box);
        box.show();
        host.addStretch(1);
    });
    window_->move(30, 20);
    window_->show();
    window_->activateWindow();
    window_->Navigate("Updates");
    box.setFocus();
    ASSERT_TRUE(PumpUntil([&] { return window_->windowHandle()->isExposed() && box.hasFocus(); }));
    QPushButton* history = window_->NavigationButtonOf("Verlauf");
    ASSERT_NE(history, nullptr);

    struct Case {
        const char* name;
        std::function<Runtime::Task<bool>()> open;
        QSize size;
    };
    for (const Case& c : std::vector<Case>{
             {"confirmation", [&] { return window_->ConfirmAsync("Paketaktion bestätigen", "Zeile eins", true); },
              QSize(720, 520)},
             {"options form",
              [&] { return window_->ShowPlanDialogAsync("Paketoptionen", new QLabel(QStringLiteral("Formular"))); },
              QSize(760, 560)},
         }) {
        SCOPED_TRACE(c.name);
        window_->Navigate("Updates");
        box.clear();
        box.setFocus();
        const auto answer = c.open();
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return dialog->windowHandle()->isExposed(); }));
        const QRect owner = ServerGeometry(*window_);
        const QRect shown = ServerGeometry(*dialog);
        EXPECT_EQ(shown.size(), c.size);
        EXPECT_LE((shown.center() - owner.center()).manhattanLength(), 2)
            << "dialog at " << shown.x() << "," << shown.y() << " over the window at " << owner.x() << "," << owner.y();

        // The margins and the empty part of the scrolled area below the text, as the server shows them.
        // The message's text view or the form's scroll area.
        const auto* viewport = dialog->findChild<QAbstractScrollArea*>()->viewport();
        const QPoint inScroller = viewport->mapTo(dialog, QPoint(viewport->width() / 2, viewport->height() - 8));
        const QColor background("#080F1A");
        QImage screen;
        const std::vector<QPoint> probes{
            {6, 6}, {c.size.width() - 7, c.size.height() - 7}, {c.size.width() - 7, 6}, inScroller};
        const bool painted = PumpUntil([&] {
            screen = QGuiApplication::primaryScreen()
                         ->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                         .toImage();
            return screen.size() == c.size && VkzDesktopTest::Near(screen.pixelColor(6, 6), background, 1);
        });
        EXPECT_TRUE(painted) << "no dialog background on the screen";
        for (const QPoint& at : probes) {
            EXPECT_TRUE(VkzDesktopTest::Near(screen.pixelColor(at), background, 1))
                << at.x() << "," << at.y() << ": " << screen.pixelColor(at);
        }

        // Refused while the dialog is open: keys into the filter box and a click on a sidebar button.
        ASSERT_FALSE(shown.contains(CentreOf(*history)));
        TypeInto(*window_, QStringLiteral("abc"));
        ClickAt(CentreOf(*history));
        QPushButton* cancel = ButtonOf(*dialog, QStringLiteral("Abbrechen"));
        ASSERT_NE(cancel, nullptr);
        ClickAt(CentreOf(*cancel));
        EXPECT_TRUE(PumpUntil([&] { return answer.IsCompleted(); })) << "the dialog takes the pointer";
        EXPECT_FALSE(answer.Get());
        EXPECT_EQ(window_->CurrentPage(), "Updates") << "the window took a click behind the dialog";
        EXPECT_EQ(box.text().toStdString(), "") << "the window took keys behind the dialog";

        // Afterwards the window takes both again.
        ASSERT_TRUE(PumpUntil([&] { return window_->findChildren<QDialog*>().isEmpty(); }));
        TypeInto(*window_, QStringLiteral("abc"));
        EXPECT_TRUE(PumpUntil([&] { return box.text() == QStringLiteral("abc"); })) << box.text().toStdString();
        ClickAt(CentreOf(*history));
        EXPECT_TRUE(PumpUntil([&] { return window_->CurrentPage() == "Verlauf"; }));
    }
}

} // namespace
