// The UI capture (MainWindow::CaptureUserInterfaceAsync with CapturePlanningDialogsAsync) over a
// workspace whose one scripted manager lists installed packages and updates: the files it writes with
// their pixel sizes and resolution, the result line, each check's failure message provoked by a fault
// the case injects into the real window, the reduced-motion preference restored after a failure, and
// the window quitting in every case. The capture's waits run on the test clock, stepped here.

#ifdef VKZ_TEST_MODES

#include "DesktopTestSupport.h"
#include "ManagerSetSupport.h"
#include "WindowTestSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/Environment.h"
#include "VKZ/UpdateManager/Core/ElevationDetection.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Packages::Package;
using VKZ::UpdateManager::MainWindow;
using VKZ::UpdateManager::VkzBrand;
using VKZ::UpdateManager::VkzMotion;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `change` on a widget of a dialog titled `title` as the widget shows.
class OnShow : public QObject {
public:
    OnShow(QString title, std::function<void(QComboBox&)> change)
        : title_(std::move(title)), change_(std::move(change)) {
        qApp->installEventFilter(this);
    }
    ~OnShow() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QComboBox*>(watched); box && box->window()->windowTitle() == title_) {
                change_(*box);
            }
        }
        return false;
    }

private:
    QString title_;
    std::function<void(QComboBox&)> change_;
};

class NoElevationDetection final : public Core::IElevationDetection {
public:
    Runtime::Task<void> DetectElevationAsync() override { return Runtime::CompletedTask(); }
};

class UiCapture : public VkzDesktopTest::WindowFixture {
protected:
    UiCapture() : loaderOverride_(loaders_) {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
        Lumapak::Platform::SetFakeComputerName(std::string("VKZUPDATEMANAGE"));
    }
    ~UiCapture() override {
        Lumapak::Platform::SetFakeComputerName(std::nullopt);
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
        VkzMotion::SetReduceMotion(false);
    }

    void Open(bool updates, bool canUninstall = true, std::vector<std::string> arguments = {}) {
        manager_->MutableProperties().DisplayName = "Fake Manager";
        manager_->MutableCapabilities().SupportsUninstall = canUninstall;
        manager_->SetInstalled({Make("Demo App", "1.5", ""), Make("Zeta Tool", "3.0", "")});
        Lumapak::PackageEngine::Interfaces::PackageList offered;
        if (updates) {
            offered.push_back(Make("Demo App", "1.5", "2.0"));
        }
        manager_->SetUpdates(std::move(offered));
        table_ = std::make_unique<Core::ManagerConstructorTable>(
            std::vector<Core::ManagerConstructorRow>{WorkspaceTest::FixedRow("Windows", manager_)});
        tableOverride_ = std::make_unique<Core::ScopedManagerConstructorTableOverride>(*table_);
        OpenWindow(std::move(arguments));
        window_->SetElevationDetection(std::make_shared<NoElevationDetection>());
        if (!window_->StartArguments().empty()) {
            // The start sequence initialises the workspace itself.
            window_->RegisterPages();
            return;
        }
        workspace_->InitializeAsync().Get();
        window_->RegisterPages();
        window_->show();
        QApplication::setActiveWindow(window_.get());
    }
    void TearDown() override {
        never_.TrySetResult();
        WindowFixture::TearDown();
        workspace_.reset();
        manager_->SetInstalled({});
        manager_->SetUpdates({});
    }
    PackagePtr Make(const std::string& name, const std::string& version, const std::string& newVersion) {
        return std::make_shared<Package>(name, name + ".Id", version, newVersion, source_, manager_);
    }

    // Runs the capture to its end, stepping the test clock while the UI thread waits; the entrance
    // animations are sampled as the frame timer would.
    void Capture() { Drive(window_->CaptureUserInterfaceAsync()); }
    void Drive(const Runtime::Task<void>& capture) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!capture.IsCompleted() && std::chrono::steady_clock::now() < limit) {
            QApplication::processEvents();
            clock_.Advance(std::chrono::milliseconds(10));
            VkzMotion::SampleFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(capture.IsCompleted());
        capture.Get();
        // The quit ends the UI once the queued work has run.
        PumpUntil([&] { return !shutdowns_.empty(); });
        EXPECT_EQ(shutdowns_, std::vector<int>{0}) << "the window quits after every capture";
    }
    std::filesystem::path Reports() const { return root_.Path() / "reports" / "ui"; }
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Reports())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    VkzTest::TempDir data_;
    VkzTest::TempDir root_;
    VkzTest::ScopedEnv testRoot_{std::string(Lumapak::Platform::TestRootVariable), root_.Path().string()};
    Lumapak::PackageEngine::PackageLoader::LoaderInstances loaders_;
    Lumapak::PackageEngine::PackageLoader::ScopedLoaderInstancesOverride loaderOverride_;
    std::unique_ptr<Core::ManagerConstructorTable> table_;
    std::unique_ptr<Core::ScopedManagerConstructorTableOverride> tableOverride_;
    std::shared_ptr<WorkspaceTest::ScriptedManager> manager_ =
        std::make_shared<WorkspaceTest::ScriptedManager>("Fake", "fake");
    std::shared_ptr<ModelTest::FakeSource> source_ =
        std::make_shared<ModelTest::FakeSource>(*manager_, "a", "https://token:secret@a.example/v3/index.json?key=abc");
    Runtime::TaskCompletionSource<void> never_;
};

TEST_F(UiCapture, WritesEveryPageAndDialogAtItsSizeAndTheResultLine) {
    Open(true);
    Capture();

    struct Image {
        std::string name;
        int width, height;
    };
    std::vector<Image> images{{"motion-01.png", 1024, 740},       {"motion-02.png", 1024, 740},
                              {"motion-03.png", 1024, 740},       {"updates-options.png", 1024, 740},
                              {"updates-empty.png", 1024, 740},   {"compact-dashboard.png", 950, 700},
                              {"compact-updates.png", 950, 700},  {"reduced-motion.png", 950, 700},
                              {"planning-options.png", 760, 560}, {"planning-environments.png", 760, 560}};
    for (int page = 1; page <= 8; ++page) {
        images.push_back({"0" + std::to_string(page) + ".png", 1024, 740});
    }
    std::vector<std::string> expected{"capture-result.txt"};
    for (const auto& image : images) {
        expected.push_back(image.name);
        SCOPED_TRACE(image.name);
        const QImage read(QString::fromStdString((Reports() / image.name).string()), "PNG");
        ASSERT_FALSE(read.isNull());
        EXPECT_EQ(read.width(), image.width);
        EXPECT_EQ(read.height(), image.height);
        EXPECT_EQ(read.dotsPerMeterX(), 3780);
        EXPECT_EQ(read.dotsPerMeterY(), 3780);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Written(), expected);
    // Once the entrance has ended the overview rests where it stands without motion: its first card
    // (left of the orbit, whose reveal runs longer) as on the page shown again without an entrance.
    const QRect card(256, 117, 440, 280);
    const QImage entered = QImage(QString::fromStdString((Reports() / "motion-03.png").string())).copy(card);
    const QImage resting = QImage(QString::fromStdString((Reports() / "01.png").string())).copy(card);
    EXPECT_TRUE(entered == resting) << "the overview's first card is not in place after its entrance";
    // Right after the reduced-motion navigation the overview shows as it rests at the compact size.
    const QRect compactCard(256, 117, 300, 200);
    const QImage reduced =
        QImage(QString::fromStdString((Reports() / "reduced-motion.png").string())).copy(compactCard);
    const QImage compact =
        QImage(QString::fromStdString((Reports() / "compact-dashboard.png").string())).copy(compactCard);
    EXPECT_TRUE(reduced == compact) << "the overview is not drawn right after the reduced-motion navigation";
    EXPECT_EQ(ReadAll(Reports() / "capture-result.txt"),
              "Rendered 8 real application pages in VKZUPDATEMANAGE; inventory=2; updates=1. MotionAllowed=True; "
              "finite animation tasks awaited; navigation, filter, expanded options, compact layout and "
              "reduced-motion preference exercised. NativeBuild=True.");
    // The preference is back as it was, in memory and in the state file.
    EXPECT_FALSE(workspace_->State()->Snapshot().ReduceMotion);
    EXPECT_FALSE(Core::StateStore(folder_.Path()).Load().ReduceMotion);
    EXPECT_FALSE(VkzMotion::ReduceMotion());
    EXPECT_EQ(window_->FilterBox().text(), QString());
}

TEST_F(UiCapture, TheStartWithItsSwitchRunsTheCaptureInsteadOfTheNormalRun) {
    Open(true, true, {"--vm-ui-capture"});
    window_->show();
    QApplication::setActiveWindow(window_.get());
    Drive(window_->StartAsync());
    EXPECT_TRUE(window_->IsInitialised());
    EXPECT_EQ(window_->TrayIcon(), nullptr) << "no tray icon although the desktop has a tray";
    EXPECT_EQ(ReadAll(Reports() / "capture-result.txt").substr(0, 80),
              "Rendered 8 real application pages in VKZUPDATEMANAGE; inventory=2; updates=1. Mo");
}

TEST_F(UiCapture, WithoutUpdatesSkipsTheOptionsImageAndStillPassesTheFilter) {
    Open(false);
    Capture();
    const auto written = Written();
    EXPECT_EQ(std::count(written.begin(), written.end(), "updates-options.png"), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(), "updates-empty.png"), 1);
    EXPECT_EQ(ReadAll(Reports() / "capture-result.txt").substr(0, 80),
              "Rendered 8 real application pages in VKZUPDATEMANAGE; inventory=2; updates=0. Mo");
}

// One fault injected into the real window, and what the capture must make of it.
struct FaultCase {
    std::string name;
    bool canUninstall;
    // Breaks the window once it is open (`never` never ends); gives what must live until the capture ends.
    std::function<std::shared_ptr<QObject>(MainWindow& window, const Runtime::Task<void>& never)> inject;
    std::string error;
    std::string lastImage; // the last file written before the failure
    std::string missingImage; // the file the failing step would have written
};

const std::vector<FaultCase> FaultCases{
    {"an enabled drop-down list in the uninstall plan", true,
     [](MainWindow&, const Runtime::Task<void>&) {
         return std::make_shared<OnShow>(QStringLiteral("Paketoptionen"), [](QComboBox& box) { box.setEnabled(true); });
     },
     "InvalidOperationError: Existing uninstall context can be changed in the plan dialog.", "reduced-motion.png",
     "planning-options.png"},
    {"a preselected profile target", true,
     [](MainWindow&, const Runtime::Task<void>&) {
         return std::make_shared<OnShow>(QStringLiteral("Profilumgebungen zuordnen"),
                                         [](QComboBox& box) { box.setCurrentIndex(0); });
     },
     "InvalidOperationError: A profile target was silently selected.", "planning-options.png",
     "planning-environments.png"},
    {"a navigation button losing its selected class", true,
     [](MainWindow& window, const Runtime::Task<void>&) {
         QPushButton* button = window.NavigationButtonOf("Paketsuche");
         QObject::connect(button, &QPushButton::clicked, button,
                          [button] { VkzBrand::SetStyleClass(*button, "selected", false); });
         return std::shared_ptr<QObject>();
     },
     "InvalidOperationError: Navigation selection was lost.", "03.png", "04.png"},
    {"the filter box losing its focus", true,
     [](MainWindow& window, const Runtime::Task<void>&) {
         QObject::connect(&window.FilterBox(), &QLineEdit::textChanged, &window, [&window](const QString& text) {
             if (!text.isEmpty()) {
                 window.NavigationButtonOf("Verlauf")->setFocus();
             }
         });
         return std::shared_ptr<QObject>();
     },
     "InvalidOperationError: The package filter or focus preservation failed.", "updates-options.png",
     "updates-empty.png"},
    {"an animation under reduced motion", true,
     [](MainWindow& window, const Runtime::Task<void>& never) {
         window.SetPageBuilder("Übersicht", [never](MainWindow& shown, QVBoxLayout& host) {
             shown.BuildPage("Übersicht", host);
             if (VkzMotion::ReduceMotion()) {
                 shown.TrackMotion(never);
             }
         });
         return std::shared_ptr<QObject>();
     },
     "InvalidOperationError: Reduced-motion navigation started an animation.", "compact-updates.png",
     "reduced-motion.png"},
    {"no installed package of a manager that can uninstall", false,
     [](MainWindow&, const Runtime::Task<void>&) { return nullptr; },
     "InvalidOperationError: No installed package of a manager that can uninstall was found.", "reduced-motion.png",
     "planning-options.png"},
};

class UiCaptureFault : public UiCapture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UiCaptureFault, EndsInTheErrorFileWithItsMessageAndRestoresReducedMotion) {
    const FaultCase& c = GetParam();
    Open(true, c.canUninstall);
    const auto keep = c.inject(*window_, never_.GetTask());
    Capture();
    const auto written = Written();
    EXPECT_EQ(std::count(written.begin(), written.end(), "capture-result.txt"), 0);
    EXPECT_EQ(ReadAll(Reports() / "capture-error.txt"), c.error);
    EXPECT_EQ(std::count(written.begin(), written.end(), c.lastImage), 1) << c.lastImage;
    EXPECT_EQ(std::count(written.begin(), written.end(), c.missingImage), 0) << c.missingImage;
    // A failure inside the reduced-motion block still restores the preference and saves it.
    EXPECT_FALSE(workspace_->State()->Snapshot().ReduceMotion);
    EXPECT_FALSE(Core::StateStore(folder_.Path()).Load().ReduceMotion);
    EXPECT_FALSE(VkzMotion::ReduceMotion());
}

INSTANTIATE_TEST_SUITE_P(Faults, UiCaptureFault, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             std::string name;
                             for (const char ch : param.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                             }
                             return name;
                         });

} // namespace

#endif
