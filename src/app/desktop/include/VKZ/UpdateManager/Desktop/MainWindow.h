#pragma once
// The desktop program's only window: so far its frame (sidebar with the brand, header, status line,
// an empty page host, footer) in the brand's colours and sizes.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <string_view>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace VKZ::UpdateManager {

class UpdateOrbit;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int Width = 1320;
    static constexpr int Height = 850;
    static constexpr int MinimumWidth = 950;
    static constexpr int MinimumHeight = 650;
    static constexpr int SidebarWidth = 228;

    explicit MainWindow(QWidget* parent = nullptr);

    QWidget& Sidebar() const { return *sidebar_; }
    QLabel& TitleText() const { return *title_; }
    QLabel& StatusText() const { return *status_; }
    QLabel& FooterText() const { return *footer_; }
    QPushButton& ScanButton() const { return *scanButton_; }
    QProgressBar& Progress() const { return *progress_; }
    QVBoxLayout& PageHost() const { return *pageHost_; }

    // Animates the orbit's Reveal from 0 to 1 over 900 ms with a cubic ease-out; a cancellation
    // ends it quietly.
    static Lumapak::Core::Runtime::Task<void> RevealOrbitAsync(UpdateOrbit& orbit,
                                                               const Lumapak::Core::Runtime::CancellationToken& token);

    // Factories of the frame's elements. Label texts pass through the translation lookup.
    // A wrapping label of the pixel size in the colour ("#EFF7FC" when empty).
    static QLabel* Label(std::string_view text, int size, std::string_view colour = {});
    // A button with the translated text, padding 12,9,12,9 and the lift; a click runs `action`.
    static QPushButton* Button(std::string_view text, std::function<void()> action);
    // Button with the style class "primary" and padding 22,12,22,12.
    static QPushButton* PrimaryButton(std::string_view text, std::function<void()> action);
    // A card: background "#101E2E", corner radius 16, border "#22364A", the given padding.
    static QWidget* Card(QWidget* content, int padding = 20);

private:
    static QPushButton* MakeButton(std::string_view text, int horizontalPadding, int verticalPadding);
    QWidget* BuildSidebar();
    QWidget* BuildMainArea();

    QWidget* sidebar_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* footer_ = nullptr;
    QPushButton* scanButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QVBoxLayout* pageHost_ = nullptr;
};

} // namespace VKZ::UpdateManager
