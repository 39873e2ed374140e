#pragma once
// The window's file pickers behind one small interface, so tests choose the paths a user would.

#include "Lumapak/Core/Runtime/Task.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

class QWidget;

namespace VKZ::UpdateManager {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The file the user chose to write, titled `title` and proposing `suggestedName`; none when the
    // user cancelled. The picker is modal over `owner`; the task ends on the UI thread's loop.
    virtual Lumapak::Core::Runtime::Task<std::optional<std::filesystem::path>> PickSaveFile(
        QWidget& owner, std::string_view title, std::string_view suggestedName) = 0;
    // The existing file the user chose to read, limited by the name filter ("Profile (*.json)", empty
    // for every file); none when the user cancelled.
    virtual Lumapak::Core::Runtime::Task<std::optional<std::filesystem::path>> PickOpenFile(
        QWidget& owner, std::string_view title, std::string_view filter) = 0;
    // The existing files the user chose to read, several allowed, in the order the picker gives;
    // empty when the user cancelled. A picker that offers one file at a time gives that one.
    virtual Lumapak::Core::Runtime::Task<std::vector<std::filesystem::path>> PickOpenFiles(QWidget& owner,
                                                                                           std::string_view title,
                                                                                           std::string_view filter);
};

// The platform's pickers (QFileDialog), opened with open(), never exec(), in the user's documents
// folder (the home folder without one).
class QtFilePicker final : public FilePicker {
public:
    Lumapak::Core::Runtime::Task<std::optional<std::filesystem::path>> PickSaveFile(
        QWidget& owner, std::string_view title, std::string_view suggestedName) override;
    Lumapak::Core::Runtime::Task<std::optional<std::filesystem::path>> PickOpenFile(QWidget& owner,
                                                                                    std::string_view title,
                                                                                    std::string_view filter) override;
    Lumapak::Core::Runtime::Task<std::vector<std::filesystem::path>> PickOpenFiles(QWidget& owner,
                                                                                   std::string_view title,
                                                                                   std::string_view filter) override;
};

} // namespace VKZ::UpdateManager
