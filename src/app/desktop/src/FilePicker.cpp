/*
 * Asks the user for files in Qt dialogs that do not block the caller and hands the choice back as
 * a task. Each QtFilePicker method sets up a dialog from MakeDialog and ends in OpenMany, the
 * single-file ones through Open. Cancelling is not an error: it gives an empty list or no path.
 */
#include "VKZ/UpdateManager/Desktop/FilePicker.h"

#include "UiText.h"

#include "UiThread.h"

#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Platform/KnownFolders.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>
#include <vector>

namespace VKZ::UpdateManager {

namespace Runtime = Lumapak::Core::Runtime;

namespace {

using PathTask = Runtime::Task<std::optional<std::filesystem::path>>;
using PathsTask = Runtime::Task<std::vector<std::filesystem::path>>;

using Ui::Text;

// Opens the dialog modally over its owner; the task ends with the chosen files in the dialog's
// order (none when rejected or gone), and the dialog is deleted then.
PathsTask OpenMany(QFileDialog* dialog) {
    // Shared by both handlers below; the first to set a result wins and the later attempt does
    // nothing.
    auto done = std::make_shared<Runtime::TaskCompletionSource<std::vector<std::filesystem::path>>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [done, dialog](int result) {
        std::vector<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            for (const QString& file : dialog->selectedFiles()) {
                // Goes through UTF-16, so names with umlauts do not depend on the system's narrow
                // encoding.
                chosen.emplace_back(file.toStdU16String());
            }
        }
        done->TrySetResult(std::move(chosen));
        // Deleted later, because this handler runs inside the dialog's own signal. If the owner
        // has deleted the dialog by then, the QPointer is null and the delete does nothing.
        Ui::Post(dialog->parent(), [gone = QPointer<QFileDialog>(dialog)] { delete gone.data(); });
    });
    // An owner that goes away takes the dialog with it, without a finished signal; this ends the
    // task, which would otherwise stay open.
    QObject::connect(dialog, &QObject::destroyed, [done] { done->TrySetResult({}); });
    dialog->setWindowModality(Qt::WindowModal);
    // Returns at once, unlike exec, which would run an event loop of its own here.
    dialog->open();
    return done->GetTask();
}

// OpenMany keeping the first chosen file (none when rejected or gone).
PathTask Open(QFileDialog* dialog) {
    return OpenMany(dialog).Then(
        [](const PathsTask& picked) {
            const auto& files = picked.Get();
            return files.empty() ? std::nullopt : std::optional<std::filesystem::path>(files.front());
        },
        Runtime::TaskContinuation::Synchronous);
}

// The pickers start in the user's documents (their home without one), never in the program's
// working folder.
QFileDialog* MakeDialog(QWidget& owner, std::string_view title) {
    namespace Platform = Lumapak::Platform;
    auto* dialog = new QFileDialog(&owner, Text(title));
    std::error_code error;
    auto folder = Platform::GetKnownFolder(Platform::KnownFolder::Documents);
    // With the error code an unreachable folder counts as no directory instead of throwing, and
    // the home folder is taken.
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        folder = Platform::GetKnownFolder(Platform::KnownFolder::UserProfile);
    }
    if (!folder.empty()) {
        dialog->setDirectory(QString::fromStdU16String(folder.u16string()));
    }
    return dialog;
}

} // namespace

// Answers through PickOpenFile, so the list holds one file at most.
PathsTask FilePicker::PickOpenFiles(QWidget& owner, std::string_view title, std::string_view filter) {
    return PickOpenFile(owner, title, filter)
        .Then(
            [](const PathTask& picked) {
                std::vector<std::filesystem::path> files;
                if (auto file = picked.Get()) {
                    files.push_back(*std::move(file));
                }
                return files;
            },
            Runtime::TaskContinuation::Synchronous);
}

PathTask QtFilePicker::PickSaveFile(QWidget& owner, std::string_view title, std::string_view suggestedName) {
    auto* dialog = MakeDialog(owner, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // The file need not exist yet; the suggested name is only filled in.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(QString::fromStdString(std::string(suggestedName)));
    return Open(dialog);
}

PathTask QtFilePicker::PickOpenFile(QWidget& owner, std::string_view title, std::string_view filter) {
    auto* dialog = MakeDialog(owner, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Without a filter the dialog offers files of every name.
    if (!filter.empty()) {
        dialog->setNameFilter(QString::fromStdString(std::string(filter)));
    }
    return Open(dialog);
}

PathsTask QtFilePicker::PickOpenFiles(QWidget& owner, std::string_view title, std::string_view filter) {
    auto* dialog = MakeDialog(owner, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Lets the user mark several files, hence OpenMany directly: Open would keep only the first.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (!filter.empty()) {
        dialog->setNameFilter(QString::fromStdString(std::string(filter)));
    }
    return OpenMany(dialog);
}

} // namespace VKZ::UpdateManager
