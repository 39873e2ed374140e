// Start to the first shown frame of the main window, against a minimal Qt Widgets program of one
// window and a tray icon in the same run (offscreen). The goal: at most 1.5 times the minimal one.

#include "DesktopBench.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <filesystem>
#include <memory>

namespace {

using DesktopBench::Application;

void BM_MinimalWindowAndTrayFirstFrame(benchmark::State& state) {
    Application();
    const QIcon icon(QString::fromStdString(VKZ::UpdateManager::VkzBrand::IconPath().string()));
    for (auto _ : state) {
        QWidget window;
        window.resize(1320, 850);
        QSystemTrayIcon tray(icon);
        tray.show();
        window.show();
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_MinimalWindowAndTrayFirstFrame)->Unit(benchmark::kMillisecond);

void BM_MainWindowFirstFrame(benchmark::State& state) {
    Application();
    const auto folder = std::filesystem::temp_directory_path() / "desktop-bench-workspace";
    std::filesystem::create_directories(folder);
    VKZ::UpdateManager::Core::VkzWorkspace workspace(folder);
    for (auto _ : state) {
        VKZ::UpdateManager::MainWindow window(workspace, {});
        window.StartTray();
        window.show();
        window.Render();
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_MainWindowFirstFrame)->Unit(benchmark::kMillisecond);

} // namespace
