#pragma once
// What the page tests share: a file picker answering with the path a user would choose, the one
// dialog the window owns found and driven by its buttons, and the texts of a widget tree in order.

#include "PageTestSupport.h"
#include "WindowTestSupport.h"

#include "VKZ/UpdateManager/Desktop/FilePicker.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VkzDesktopTest {

// Answers every save picker with `chosen` (none: the user cancelled) and records what it was asked.
class ChosenFile : public VKZ::UpdateManager::FilePicker {
public:
    struct Asked {
        std::string title;
        std::string suggestedName;
    };
    Lumapak::Core::Runtime::Task<std::optional<std::filesystem::path>> PickSaveFile(
        QWidget&, std::string_view title, std::string_view suggestedName) override {
        asked.push_back({std::string(title), std::string(suggestedName)});
        return Lumapak::Core::Runtime::FromResult(chosen);
    }
    Lumapak::Core::Runtime::Task<std::optional<std::filesystem::path>> PickOpenFile(QWidget&, std::string_view,
                                                                                    std::string_view) override {
        return Lumapak::Core::Runtime::FromResult(std::optional<std::filesystem::path>());
    }

    std::optional<std::filesystem::path> chosen;
    std::vector<Asked> asked;
};

// The texts of the labels, buttons, text boxes (their watermark when empty) and text views under
// `root`, in tree order.
inline std::vector<std::string> TextsOf(const QWidget& root) {
    std::vector<std::string> texts;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(const_cast<QWidget*>(&root))) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            texts.push_back(label->text().toStdString());
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            texts.push_back(Shown(button->text()).toStdString());
        } else if (auto* box = qobject_cast<QLineEdit*>(widget)) {
            texts.push_back(box->text().isEmpty() ? box->placeholderText().toStdString() : box->text().toStdString());
        } else if (auto* view = qobject_cast<QPlainTextEdit*>(widget)) {
            texts.push_back(view->toPlainText().toStdString());
        }
    }
    return texts;
}

class PageFixture : public WindowFixture {
protected:
    void OpenPageWindow() {
        OpenWindow();
        window_->SetFilePicker(picker_);
        window_->RegisterPages();
    }
    // The one visible dialog the window owns, once it is open; null when none opened.
    QDialog* OpenDialog() {
        QDialog* found = nullptr;
        PumpUntil([&] {
            found = nullptr;
            int visible = 0;
            for (QDialog* dialog : window_->findChildren<QDialog*>()) {
                if (dialog->isVisible()) {
                    found = dialog;
                    ++visible;
                }
            }
            return visible == 1;
        });
        return found;
    }
    // Opens the dialog, checks its title and presses its button `text`; false when either is missing.
    bool Answer(const QString& title, const QString& text) {
        QDialog* dialog = OpenDialog();
        if (dialog == nullptr) {
            ADD_FAILURE() << "no dialog " << title.toStdString();
            return false;
        }
        EXPECT_EQ(dialog->windowTitle(), title);
        QPushButton* button = ButtonOf(*dialog, text);
        if (button == nullptr) {
            ADD_FAILURE() << "no button " << text.toStdString() << " in " << title.toStdString();
            return false;
        }
        QPointer<QDialog> gone = dialog;
        InLoop([&] { button->click(); });
        PumpUntil([&] { return gone.isNull(); });
        return true;
    }
    // The text of the message dialog that is open.
    std::string MessageOf(QDialog& dialog) {
        const auto texts = TextsOf(dialog);
        return texts.size() >= 3 ? texts[2] : std::string();
    }
    template <class T> bool Ends(const Lumapak::Core::Runtime::Task<T>& task) {
        return PumpUntil([&] { return task.IsCompleted(); });
    }
    // Clicks a button of the page as the user would.
    void Click(const QString& text) {
        QPushButton* button = ButtonOf(*window_, text);
        ASSERT_NE(button, nullptr) << text.toStdString();
        InLoop([&] { button->click(); });
    }

    std::shared_ptr<ChosenFile> picker_ = std::make_shared<ChosenFile>();
};

} // namespace VkzDesktopTest
