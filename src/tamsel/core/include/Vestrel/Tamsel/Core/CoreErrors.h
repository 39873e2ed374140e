#pragma once
// The failures a repository raises: three invalid-operation errors whose message is a full English
// sentence, and the wrapper that names which step of a source's work failed.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include "Lumapak/Core/Errors.h"

#include <exception>
#include <string>
#include <vector>

namespace Vestrel::Tamsel::Core {

// One step of a source's work failed: `Operation` names it ("information", "search"), the message
// is the inner error's and Inner() is that error.
class SourceOperationException : public Lumapak::Core::Error {
public:
    SourceOperationException(std::string operation, std::exception_ptr inner);
    const char* TypeName() const noexcept override { return "SourceOperationException"; }

    const std::string& Operation() const { return operation_; }
    const std::exception_ptr& Inner() const { return inner_; }

private:
    std::string operation_;
    std::exception_ptr inner_;
};

// A source failed during one operation. Message: "Failed during source operation '<Operation>'
// for '<SourceName>': <Message>" (an absent text written as nothing).
class SourceSearchException : public Lumapak::Core::InvalidOperationError {
public:
    SourceSearchException(RepositoryWarning warning, std::exception_ptr inner);
    const char* TypeName() const noexcept override { return "SourceSearchException"; }

    const RepositoryWarning& Warning() const { return warning_; }
    // The error that was caught.
    const std::exception_ptr& Inner() const { return inner_; }

private:
    RepositoryWarning warning_;
    std::exception_ptr inner_;
};

// The asked-for version of a package is not in the source. Message: "Version '<version>'" then
// " with channel '<channel>'" unless the channel is absent or blank, then " was not found for
// package '<id>' in source '<source>'.", then " The source refresh also failed: <message>" when a
// refresh failure is given.
class MissingPackageVersionException : public Lumapak::Core::InvalidOperationError {
public:
    MissingPackageVersionException(Text packageId, Text sourceName, Text version, Text channel,
                                   std::exception_ptr refreshFailure = nullptr);
    // The same four texts as `first`, now with the refresh failure learnt later.
    MissingPackageVersionException(const MissingPackageVersionException& first, std::exception_ptr refreshFailure);
    MissingPackageVersionException(const MissingPackageVersionException&) = default;
    const char* TypeName() const noexcept override { return "MissingPackageVersionException"; }

    const Text& PackageId() const { return packageId_; }
    const Text& SourceName() const { return sourceName_; }
    const Text& Version() const { return version_; }
    const Text& Channel() const { return channel_; }
    const std::exception_ptr& RefreshFailure() const { return refreshFailure_; }

private:
    Text packageId_;
    Text sourceName_;
    Text version_;
    Text channel_;
    std::exception_ptr refreshFailure_;
};

// More than one package matched a request for one. Message: "multiple packages matched: " and the
// first ten as "<Name> [<Id>] (<SourceName>)" joined by ", "; Matches holds all of them.
class MultiplePackageMatchesException : public Lumapak::Core::InvalidOperationError {
public:
    explicit MultiplePackageMatchesException(std::vector<SearchMatch> matches);
    const char* TypeName() const noexcept override { return "MultiplePackageMatchesException"; }

    const std::vector<SearchMatch>& Matches() const { return matches_; }

private:
    std::vector<SearchMatch> matches_;
};

} // namespace Vestrel::Tamsel::Core
