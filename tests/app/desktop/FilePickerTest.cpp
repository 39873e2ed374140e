// The platform's file pickers as a user meets them: in German like the rest of the program, and in
// the user's documents rather than wherever the program was started.

#include "TestSupport.h"

#include "VKZ/UpdateManager/Desktop/FilePicker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using VKZ::UpdateManager::QtFilePicker;

// A text as shown, without the shortcut key's marker.
std::string Shown(QString text) { return text.remove(QLatin1Char('&')).toStdString(); }

std::string LabelText(const QFileDialog& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? Shown(label->text()) : "<none>";
}

// Lists the texts in the order of the button box; without a box the list is empty and the
// comparison fails.
std::vector<std::string> ButtonTexts(const QFileDialog& dialog) {
    std::vector<std::string> texts;
    if (const auto* box = dialog.findChild<QDialogButtonBox*>()) {
        for (const auto* button : box->buttons()) {
            texts.push_back(Shown(button->text()));
        }
    }
    return texts;
}

TEST(QtFilePicker, OpensInTheUsersDocumentsWithTheToolkitsGermanTexts) {
    VkzTest::TempDir home;
    fs::create_directories(home / "Dokumente");
    // Points the home folder at the temporary one, so the fallback can be checked without touching
    // the real home.
    VkzTest::ScopedEnv homeVariable("HOME", home.Path().string());
    QtFilePicker picker;
    struct Case {
        const char* name;
        std::function<void(QWidget&)> open;
        const char* accept;
    };
    const std::vector<Case> cases = {
        {"open one", [&](QWidget& owner) { picker.PickOpenFile(owner, "Profil importieren", "Profile (*.json)"); },
         "Öffnen"},
        {"open several", [&](QWidget& owner) { picker.PickOpenFiles(owner, "Dateien wählen", ""); }, "Öffnen"},
        {"save", [&](QWidget& owner) { picker.PickSaveFile(owner, "Speichern unter", "bericht.txt"); }, "Speichern"},
    };
    struct Folder {
        std::optional<std::string> documents;
        fs::path expected;
    };
    // The first documents folder exists and is used. The second, "fehlt", was not created, so the
    // dialogs have to open in the home folder.
    for (const Folder& folder :
         {Folder{(home / "Dokumente").string(), home / "Dokumente"}, Folder{(home / "fehlt").string(), home.Path()}}) {
        VkzTest::ScopedEnv documents("VKZ_DOCUMENTS", folder.documents);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with documents " + folder.documents.value_or("-"));
            // A new owner for each case, so the search below can find only the dialog this case
            // opened.
            QWidget owner;
            // The call returns with the dialog still open, which lets the test inspect it before
            // closing it.
            c.open(owner);
            auto* dialog = owner.findChild<QFileDialog*>();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), folder.expected);
            EXPECT_EQ(LabelText(*dialog, "lookInLabel"), "Suchen in:");
            EXPECT_EQ(LabelText(*dialog, "fileNameLabel"), "Dateiname:");
            EXPECT_EQ(LabelText(*dialog, "fileTypeLabel"), "Dateien des Typs:");
            const auto buttons = ButtonTexts(*dialog);
            EXPECT_EQ(buttons, (std::vector<std::string>{c.accept, "Abbrechen"}));
            // Closes the dialog and lets the picker handle that while the owner still exists,
            // since the owner is destroyed at the end of this pass.
            dialog->reject();
            QApplication::processEvents();
        }
    }
}

} // namespace
