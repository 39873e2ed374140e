#pragma once
// What the environments and profiles page tests add to the page fixture: a file picker that answers
// every kind of pick from a script and records what it was asked, a window over a workspace whose
// managers the test's constructor table makes (engine loaders and data folder of the test's own),
// and the page host's texts in tree order.

#include "ManagerSetSupport.h"
#include "PageDriving.h"

#include "VKZ/UpdateManager/Desktop/FilePicker.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VkzDesktopTest {

namespace Runtime = Lumapak::Core::Runtime;

// Answers each pick with the next scripted list of files (empty: cancelled); an unscripted pick is
// cancelled. Every question is recorded as "<kind>|<title>|<filter>".
class ScriptedFilePicker final : public VKZ::UpdateManager::FilePicker {
public:
    std::deque<std::vector<std::filesystem::path>> answers;
    std::vector<std::string> asked;

    Runtime::Task<std::optional<std::filesystem::path>> PickSaveFile(QWidget&, std::string_view title,
                                                                     std::string_view suggestedName) override {
        asked.push_back("save|" + std::string(title) + "|" + std::string(suggestedName));
        return Runtime::FromResult(First());
    }
    Runtime::Task<std::optional<std::filesystem::path>> PickOpenFile(QWidget&, std::string_view title,
                                                                     std::string_view filter) override {
        asked.push_back("open|" + std::string(title) + "|" + std::string(filter));
        return Runtime::FromResult(First());
    }
    Runtime::Task<std::vector<std::filesystem::path>> PickOpenFiles(QWidget&, std::string_view title,
                                                                    std::string_view filter) override {
        asked.push_back("open several|" + std::string(title) + "|" + std::string(filter));
        return Runtime::FromResult(Next());
    }

private:
    std::vector<std::filesystem::path> Next() {
        if (answers.empty()) {
            return {};
        }
        auto next = std::move(answers.front());
        answers.pop_front();
        return next;
    }
    std::optional<std::filesystem::path> First() {
        auto files = Next();
        return files.empty() ? std::nullopt : std::optional<std::filesystem::path>(files.front());
    }
};

class TargetPageFixture : public PageFixture {
protected:
    TargetPageFixture() : loaderOverride_(loaders_) {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
    }
    ~TargetPageFixture() override { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt); }

    // The constructor table for the rest of the test, in place of the window fixture's empty one.
    void UseTable(std::vector<VKZ::UpdateManager::Core::ManagerConstructorRow> rows) {
        ownTableOverride_.reset();
        ownTable_ = std::make_unique<VKZ::UpdateManager::Core::ManagerConstructorTable>(std::move(rows));
        ownTableOverride_ =
            std::make_unique<VKZ::UpdateManager::Core::ScopedManagerConstructorTableOverride>(*ownTable_);
    }
    // The window with every page registered and the scripted picker, showing `page`.
    void OpenPage(std::string_view page) {
        OpenPageWindow();
        window_->SetFilePicker(scripted_);
        window_->Navigate(page);
    }

    // The page host's widgets as the user reads them, in tree order: labels and buttons by their
    // text, text boxes as "[text|placeholder]".
    std::vector<std::string> PageTexts() const {
        std::vector<std::string> texts;
        auto add = [&](QWidget* widget) {
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
                texts.push_back(label->text().toStdString());
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                texts.push_back(Shown(button->text()).toStdString());
            } else if (auto* box = qobject_cast<QLineEdit*>(widget)) {
                texts.push_back("[" + box->text().toStdString() + "|" + box->placeholderText().toStdString() + "]");
            }
        };
        QVBoxLayout& host = window_->PageHost();
        for (int i = 0; i < host.count(); ++i) {
            if (QWidget* widget = host.itemAt(i)->widget()) {
                add(widget);
                for (QWidget* child : widget->findChildren<QWidget*>()) {
                    add(child);
                }
            }
        }
        return texts;
    }
    // The page's `n`-th button (from 0) with the text; null when there is none.
    QPushButton* PageButton(const QString& text, int n = 0) const {
        QVBoxLayout& host = window_->PageHost();
        for (int i = 0; i < host.count(); ++i) {
            QWidget* widget = host.itemAt(i)->widget();
            if (widget == nullptr) {
                continue;
            }
            auto buttons = widget->findChildren<QPushButton*>();
            if (auto* itself = qobject_cast<QPushButton*>(widget)) {
                buttons.prepend(itself);
            }
            for (QPushButton* button : buttons) {
                if (Shown(button->text()) == text && n-- == 0) {
                    return button;
                }
            }
        }
        return nullptr;
    }
    // Clicks the page's `n`-th button with the text as the user would; fails the test when it is missing.
    void ClickNth(const QString& text, int n) {
        QPushButton* button = PageButton(text, n);
        ASSERT_NE(button, nullptr) << text.toStdString();
        InLoop([&] { button->click(); });
    }
    // Whether any dialog of the window is visible now.
    bool AnyDialogShown() const {
        const auto dialogs = window_->findChildren<QDialog*>();
        return std::any_of(dialogs.begin(), dialogs.end(), [](QDialog* dialog) { return dialog->isVisible(); });
    }
    // Clicks the dialog's button showing `text` as the user would; fails the test when it is missing.
    static void ClickInDialog(QDialog& dialog, const QString& text) {
        QPushButton* button = ButtonOf(dialog, text);
        ASSERT_NE(button, nullptr) << text.toStdString();
        InLoop([&] { button->click(); });
    }
    std::string Status() const { return window_->StatusText().text().toStdString(); }
    std::vector<VKZ::UpdateManager::Core::EnvironmentSelection> Environments() const {
        return workspace_->State()->Snapshot().Environments;
    }

    VkzTest::TempDir data_;
    Lumapak::PackageEngine::PackageLoader::LoaderInstances loaders_;
    Lumapak::PackageEngine::PackageLoader::ScopedLoaderInstancesOverride loaderOverride_;
    std::unique_ptr<VKZ::UpdateManager::Core::ManagerConstructorTable> ownTable_;
    std::unique_ptr<VKZ::UpdateManager::Core::ScopedManagerConstructorTableOverride> ownTableOverride_;
    std::shared_ptr<ScriptedFilePicker> scripted_ = std::make_shared<ScriptedFilePicker>();
};

} // namespace VkzDesktopTest
