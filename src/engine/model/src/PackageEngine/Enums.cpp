#include "Lumapak/PackageEngine/Enums.h"

namespace Lumapak::PackageEngine::Enums {

namespace {
template <typename E> std::string Number(E value) { return std::to_string(static_cast<std::int32_t>(value)); }
} // namespace

std::string ToString(OperationType value) {
    switch (value) {
    case OperationType::Install: return "Install";
    case OperationType::Update: return "Update";
    case OperationType::Uninstall: return "Uninstall";
    case OperationType::None: return "None";
    }
    return Number(value);
}

std::string ToString(OperationStatus value) {
    switch (value) {
    case OperationStatus::InQueue: return "InQueue";
    case OperationStatus::Running: return "Running";
    case OperationStatus::Succeeded: return "Succeeded";
    case OperationStatus::Failed: return "Failed";
    case OperationStatus::Canceled: return "Canceled";
    case OperationStatus::Unconfirmed: return "Unconfirmed";
    }
    return Number(value);
}

std::string ToString(OperationVeredict value) {
    switch (value) {
    case OperationVeredict::Success: return "Success";
    case OperationVeredict::Failure: return "Failure";
    case OperationVeredict::Canceled: return "Canceled";
    case OperationVeredict::RestartRequired: return "RestartRequired";
    case OperationVeredict::AutoRetry: return "AutoRetry";
    }
    return Number(value);
}

std::string ToString(LineType value) {
    switch (value) {
    case LineType::VerboseDetails: return "VerboseDetails";
    case LineType::ProgressIndicator: return "ProgressIndicator";
    case LineType::Information: return "Information";
    case LineType::Error: return "Error";
    case LineType::StandardError: return "StandardError";
    }
    return Number(value);
}

std::string ToString(RowTag value) {
    switch (value) {
    case RowTag::None: return "None";
    case RowTag::KnownInstalled: return "KnownInstalled";
    case RowTag::HasUpdate: return "HasUpdate";
    case RowTag::UpdatesIgnored: return "UpdatesIgnored";
    case RowTag::InOperation: return "InOperation";
    case RowTag::OperationFailed: return "OperationFailed";
    }
    return Number(value);
}

std::string ToString(ManagerListingKind value) {
    switch (value) {
    case ManagerListingKind::Search: return "Search";
    case ManagerListingKind::Installed: return "Installed";
    case ManagerListingKind::Updates: return "Updates";
    }
    return Number(value);
}

std::string ToString(ShortcutVerdict value) {
    switch (value) {
    case ShortcutVerdict::Keep: return "Keep";
    case ShortcutVerdict::Undecided: return "Undecided";
    case ShortcutVerdict::Delete: return "Delete";
    }
    return Number(value);
}

} // namespace Lumapak::PackageEngine::Enums
