#pragma once
// The answer of the core executable's "source export --output json": the sources it knows, each
// with its name and argument (normally its address). Both records compare by value; an absent
// member is not the same as an empty one.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

struct TamselSourceRecord {
    std::optional<std::string> Name;
    std::optional<std::string> Arg;

    TamselSourceRecord() = default;
    TamselSourceRecord(std::optional<std::string> name, std::optional<std::string> arg)
        : Name(std::move(name)), Arg(std::move(arg)) {}

    bool operator==(const TamselSourceRecord&) const = default;

    // "TamselSourceRecord { Name = winget, Arg = https://... }"; an absent member shows as nothing.
    std::string ToString() const;
};

struct TamselSourcesResponse {
    std::optional<std::vector<TamselSourceRecord>> Sources;

    TamselSourcesResponse() = default;
    explicit TamselSourcesResponse(std::optional<std::vector<TamselSourceRecord>> sources)
        : Sources(std::move(sources)) {}

    bool operator==(const TamselSourcesResponse&) const = default;

    // "TamselSourcesResponse { Sources = [TamselSourceRecord { ... }, ...] }", absent as nothing.
    std::string ToString() const;
};

} // namespace Lumapak::PackageEngine::WinGet
