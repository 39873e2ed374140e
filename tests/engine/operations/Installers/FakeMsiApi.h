#pragma once
// An in-memory stand-in for the database API: tables are given per query text, failures can be
// injected at each step, and it records which queries ran with which parameters and how many
// handles are still open.

#include "Lumapak/PackageEngine/Installers/MsiApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace VkzTest {

// A field that reads as null, as text, as an integer, as stream bytes, or that cannot be read.
struct FakeNull {};
struct FakeUnreadable {};
struct FakeStream {
    std::vector<std::uint8_t> Bytes;
    bool FailsToRead = false;
};
using FakeField = std::variant<FakeNull, std::string, std::int32_t, FakeStream, FakeUnreadable>;
using FakeRow = std::vector<FakeField>;

struct FakeQuery {
    std::uint32_t OpenResult = 0;
    std::uint32_t ExecuteResult = 0;
    std::vector<FakeRow> Rows;
    // Rows of a query with one "?" marker, by the bound value; unknown values give no rows.
    std::map<std::string, std::vector<FakeRow>> RowsByParameter;
    // The fetch of this row (0-based) fails with FunctionFailed instead.
    std::optional<std::size_t> FailingFetch;
};

struct FakeSummary {
    std::uint32_t OpenResult = 0;
    std::map<unsigned, std::string> Strings;
    std::map<unsigned, std::int32_t> Integers;
};

class FakeMsiApi final : public Lumapak::PackageEngine::Installers::MsiApi {
public:
    std::uint32_t OpenResult = 0;
    // Queries not listed fail to open with BadQuerySyntax, as a missing table does.
    std::map<std::string, FakeQuery> Queries;
    FakeSummary Summary;

    // What happened.
    struct Log {
        std::vector<std::string> OpenedQueries;
        std::vector<std::vector<std::string>> BoundParameters;
        int OpenHandles = 0;
        int HandlesEverOpened = 0;
    };
    std::shared_ptr<Log> Observed = std::make_shared<Log>();

    std::uint32_t OpenDatabaseReadOnly(
        const std::filesystem::path& path,
        std::unique_ptr<Lumapak::PackageEngine::Installers::MsiDatabaseHandle>& database) const override;

    // A package whose Property table holds the given rows, whose summary marks files compressed,
    // and that has no other tables.
    static FakeMsiApi WithProperties(std::vector<FakeRow> properties);
};

} // namespace VkzTest
