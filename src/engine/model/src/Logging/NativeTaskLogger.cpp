#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"

#include "Lumapak/Core/Errors.h"

namespace Lumapak::PackageEngine::Logging {

namespace {

// Guards against an error that nests itself through a long chain.
constexpr int kMaxNestedErrors = 64;

void AppendNested(std::string& text, const std::exception& error, int depth) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested == nullptr || !nested->nested_ptr() || depth >= kMaxNestedErrors) {
        return;
    }
    try {
        std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& inner) {
        text += "\n ---> " + Core::DescribeException(inner);
        AppendNested(text, inner, depth + 1);
    } catch (...) {
        text += "\n ---> unknown error";
    }
}

} // namespace

NativeTaskLogger::NativeTaskLogger(const Interfaces::IPackageManager* manager, LoggableTaskType type)
    : manager_(manager), type_(type) {}

void NativeTaskLogger::Log(std::span<const std::string> lines) { Append(info_, lines); }
void NativeTaskLogger::Log(std::string_view text) { AppendText(info_, text); }
void NativeTaskLogger::Error(std::span<const std::string> lines) { Append(errors_, lines); }
void NativeTaskLogger::Error(std::string_view text) { AppendText(errors_, text); }

void NativeTaskLogger::Error(const std::exception& error) {
    std::string text = Core::DescribeException(error);
    AppendNested(text, error, 0);
    AppendText(errors_, text);
}

void NativeTaskLogger::Error(const std::exception_ptr& error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Error(e);
    } catch (...) {
        AppendText(errors_, "unknown error");
    }
}

std::vector<std::string> NativeTaskLogger::InfoLines() const { return Read(info_); }
std::vector<std::string> NativeTaskLogger::ErrorLines() const { return Read(errors_); }

} // namespace Lumapak::PackageEngine::Logging
