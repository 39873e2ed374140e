// The text export and the diagnostics export: what is written where, the two questions and the
// preview, and what an earlier file keeps when a write fails.

#include "PageDriving.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace Core = VKZ::UpdateManager::Core;
using VkzDesktopTest::ChosenFile;

// The text as a text view shows it: CR LF and a lone CR each end a line (the saved file keeps them).
std::string AsShown(std::string text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            shown += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            shown += text[i];
        }
    }
    return shown;
}

class Diagnostics : public VkzDesktopTest::PageFixture {
protected:
    void SetUp() override {
        OpenPageWindow();
        Core::HistoryEntry entry;
        entry.PackageId = "Demo.App";
        entry.ManagerId = "winget";
        entry.Operation = "Update";
        entry.Status = "Erfolgreich";
        entry.Log = "Protokollzeile des Updates";
        workspace_->LockState()->History.push_back(entry);
    }
    std::vector<std::string> FilesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }

    VkzTest::TempDir exports_;
};

// Each question only chooses a part; declining both still previews, and only the preview's
// confirmation writes the file, with exactly the previewed text.
TEST_F(Diagnostics, QuestionsChooseThePartsAndOnlyTheConfirmedPreviewIsSaved) {
    struct Case {
        bool history;
        bool log;
        bool save;
    };
    const QString yes = QStringLiteral("Bestätigen & fortfahren");
    const QString no = QStringLiteral("Abbrechen");
    for (const Case c : std::vector<Case>{
             {false, false, true}, {true, false, true}, {false, true, true}, {true, true, true}, {true, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.history << c.log << c.save);
        const fs::path file = exports_.Path() / "VKZ-Diagnose.txt";
        fs::remove(file);
        picker_->chosen = file;
        picker_->asked.clear();
        const auto expected = Core::StateStore::DiagnosticPreview(*workspace_->State(), c.history, c.log);

        const auto run = window_->DiagnosticsAsync();
        QDialog* first = OpenDialog();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(MessageOf(*first), "Paketverlauf und Operationsprotokolle in den Diagnoseexport aufnehmen?");
        ASSERT_TRUE(Answer(QStringLiteral("Diagnoseauswahl"), c.history ? yes : no));
        QDialog* second = OpenDialog();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(MessageOf(*second), "Sitzungsprotokoll in den Diagnoseexport aufnehmen?");
        ASSERT_TRUE(Answer(QStringLiteral("Diagnoseauswahl"), c.log ? yes : no));
        QDialog* preview = OpenDialog();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(MessageOf(*preview), AsShown(expected));
        ASSERT_TRUE(Answer(QStringLiteral("Diagnosevorschau – vor dem Speichern prüfen"), c.save ? yes : no));
        ASSERT_TRUE(Ends(run));
        EXPECT_FALSE(run.IsFaulted());

        if (c.save) {
            ASSERT_EQ(picker_->asked.size(), 1U);
            EXPECT_EQ(picker_->asked[0].title, "Export speichern");
            EXPECT_EQ(picker_->asked[0].suggestedName, "VKZ-Diagnose.txt");
            EXPECT_EQ(VkzTest::ReadFile(file), expected);
        } else {
            EXPECT_TRUE(picker_->asked.empty()) << "a declined preview asks for no file";
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

// A full history (the workspace keeps 500 entries, here each with a 4 KB log) previews in a
// read-only text view that lays out only what it shows; no wrapping label holds the text.
TEST_F(Diagnostics, AFullHistoryPreviewsInAReadOnlyTextView) {
    {
        auto state = workspace_->LockState();
        state->History.clear();
        for (int i = 0; i < 500; ++i) {
            Core::HistoryEntry entry;
            entry.PackageId = "Vendor.Package" + std::to_string(i);
            entry.ManagerId = "winget";
            entry.Operation = "Update";
            entry.Status = "Erfolgreich";
            for (int line = 0; entry.Log.size() < 4096; ++line) {
                entry.Log += "Zeile " + std::to_string(line) + " des Updates von Vendor.Package" + std::to_string(i) +
                             " mit etwas Ausgabe\r\n";
            }
            state->History.push_back(std::move(entry));
        }
    }
    const auto expected = Core::StateStore::DiagnosticPreview(*workspace_->State(), true, true);
    ASSERT_GT(expected.size(), 2'000'000U);
    const QString yes = QStringLiteral("Bestätigen & fortfahren");
    const auto run = window_->DiagnosticsAsync();
    ASSERT_TRUE(Answer(QStringLiteral("Diagnoseauswahl"), yes));
    ASSERT_TRUE(Answer(QStringLiteral("Diagnoseauswahl"), yes));
    QDialog* preview = OpenDialog();
    ASSERT_NE(preview, nullptr);
    const auto* view = preview->findChild<QPlainTextEdit*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    // Compared whole, never printed: two megabytes.
    EXPECT_TRUE(view->toPlainText().toStdString() == AsShown(expected));
    for (const QLabel* label : preview->findChildren<QLabel*>()) {
        EXPECT_LT(label->text().size(), 100) << "a label holds the text";
    }
    ASSERT_TRUE(Answer(QStringLiteral("Diagnosevorschau – vor dem Speichern prüfen"), QStringLiteral("Abbrechen")));
    ASSERT_TRUE(Ends(run));
}

// The file holds exactly the text: no byte-order mark, line ends as given, nothing of a longer file
// it replaces; a cancelled picker writes nothing and ends quietly.
TEST_F(Diagnostics, SavedTextIsExactlyTheTextAndACancelledPickerWritesNothing) {
    const fs::path file = exports_.Path() / "VKZ-Verlauf.txt";
    struct Case {
        const char* name;
        std::string earlier;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"new file starting with a non-ASCII letter", "", "Äpfel\r\nzweite Zeile\n"},
             {"over a longer file", std::string(4096, 'x'), "kurz"},
             {"empty text", "alt", ""},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (!c.earlier.empty()) {
            VkzTest::WriteFile(file, c.earlier);
        }
        picker_->chosen = file;
        const auto save = window_->SaveTextAsync("VKZ-Verlauf.txt", c.text);
        ASSERT_TRUE(Ends(save));
        EXPECT_FALSE(save.IsFaulted());
        EXPECT_EQ(VkzTest::ReadFile(file), c.text);
    }

    picker_->chosen.reset();
    const auto cancelled = window_->SaveTextAsync("VKZ-Verlauf.txt", "neu");
    ASSERT_TRUE(Ends(cancelled));
    EXPECT_FALSE(cancelled.IsFaulted());
    EXPECT_EQ(VkzTest::ReadFile(file), "") << "the earlier file is untouched";
}

// A write that stops half-way (the file-size limit, as a full disk would) fails the export with
// the file's error and leaves the earlier file whole, with nothing left beside it. Windows has no
// file-size limit of a process to cut the write short with.
#ifndef _WIN32
TEST_F(Diagnostics, FailedWriteLeavesTheEarlierFileWhole) {
    const fs::path file = exports_.Path() / "VKZ-Softwareprofil.vkzprofile.json";
    VkzTest::WriteFile(file, "{\"frueher\": true}");
    picker_->chosen = file;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit small{8, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto save = window_->SaveTextAsync("VKZ-Softwareprofil.vkzprofile.json", std::string(1000, 'n'));
    const bool ended = Ends(save);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(save.IsFaulted());
    EXPECT_THROW(save.Get(), Lumapak::Core::FileError);
    EXPECT_EQ(VkzTest::ReadFile(file), "{\"frueher\": true}");
    EXPECT_EQ(FilesIn(exports_.Path()), std::vector<std::string>{"VKZ-Softwareprofil.vkzprofile.json"});
}
#endif

// Through the window's task runner a failed save shows its message in the status line.
TEST_F(Diagnostics, FailedSaveShowsItsMessageInTheStatusLine) {
    const fs::path folder = exports_.Path() / "kein-ordner" / "VKZ-Verlauf.txt";
    picker_->chosen = folder;
    window_->RunUiTask([this] { return window_->SaveTextAsync("VKZ-Verlauf.txt", "text"); });
    EXPECT_TRUE(PumpUntil([&] { return window_->StatusText().text().startsWith("Die Datei kann nicht gespeichert"); }))
        << window_->StatusText().text().toStdString();
}

} // namespace
