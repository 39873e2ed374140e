#pragma once
// The Windows Installer database API as the installer readers use it: open a package read-only,
// run SQL views with bound parameters, fetch records, read text, integers and streams, and read the
// summary information. Every object owns its handle and releases it when destroyed, and keeps what
// it was opened from alive, so objects may be destroyed in any order.
//
// Results are Windows error numbers (0 for success), so messages that carry them read the same
// on every platform. On Linux the implementation is built on libmsi, on Windows on msi.dll.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Installers {

// Windows error numbers that the database API gives.
namespace MsiResult {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t InvalidHandle = 6;
inline constexpr std::uint32_t NotEnoughMemory = 8;
inline constexpr std::uint32_t InvalidData = 13;
inline constexpr std::uint32_t OutOfMemory = 14;
inline constexpr std::uint32_t InvalidParameter = 87;
inline constexpr std::uint32_t OpenFailed = 110;
inline constexpr std::uint32_t CallNotImplemented = 120;
inline constexpr std::uint32_t MoreData = 234;
inline constexpr std::uint32_t NoMoreItems = 259;
inline constexpr std::uint32_t NotFound = 1168;
inline constexpr std::uint32_t Continue = 1246;
inline constexpr std::uint32_t UnknownProperty = 1608;
inline constexpr std::uint32_t BadQuerySyntax = 1615;
inline constexpr std::uint32_t InvalidField = 1616;
inline constexpr std::uint32_t FunctionFailed = 1627;
inline constexpr std::uint32_t InvalidTable = 1628;
inline constexpr std::uint32_t DatatypeMismatch = 1629;
inline constexpr std::uint32_t InvalidDatatype = 1804;
} // namespace MsiResult

// The text of an SQL query. It can only be made from a string literal, so no value read from a
// package or given by a caller can become part of a query; values travel as bound parameters.
class MsiQueryText {
public:
    // Implicit, so that a literal can be passed where a query is expected.
    template <std::size_t N> consteval MsiQueryText(const char (&text)[N]) : text_(text, N - 1) {}

    constexpr std::string_view Text() const { return text_; }

private:
    std::string_view text_;
};

// One fetched row. Fields count from 1.
class MsiRecord {
public:
    virtual ~MsiRecord() = default;
    // The field as text (a null field reads as ""); nothing when it cannot be read.
    virtual std::optional<std::string> GetString(unsigned field) const = 0;
    // The field as an integer; nothing when it is null or not an integer.
    virtual std::optional<std::int32_t> GetInteger(unsigned field) const = 0;
    // Reads the next bytes of the stream in `field` into `buffer`, filling it unless the stream ends
    // first; `count` receives the number of bytes read, 0 at the end of the stream.
    virtual std::uint32_t ReadStream(unsigned field, std::span<std::byte> buffer, std::size_t& count) = 0;
};

// A query over a database.
class MsiView {
public:
    virtual ~MsiView() = default;
    // Runs the query with the given texts bound, in order, to its "?" markers.
    virtual std::uint32_t Execute(std::span<const std::string> parameters = {}) = 0;
    // The next row: Success with a record, NoMoreItems after the last row, or another failure.
    virtual std::uint32_t Fetch(std::unique_ptr<MsiRecord>& record) = 0;
};

// The summary information stream of a database.
class MsiSummaryInfo {
public:
    virtual ~MsiSummaryInfo() = default;
    // A text property; nothing when it is absent, not a text or cannot be read.
    virtual std::optional<std::string> GetString(unsigned property) const = 0;
    // An integer property; nothing when it is absent, not an integer or cannot be read.
    virtual std::optional<std::int32_t> GetInteger(unsigned property) const = 0;
};

// An open database.
class MsiDatabaseHandle {
public:
    virtual ~MsiDatabaseHandle() = default;
    // Prepares a query; fails when it names a table or column that does not exist.
    virtual std::uint32_t OpenView(MsiQueryText query, std::unique_ptr<MsiView>& view) = 0;
    virtual std::uint32_t GetSummaryInformation(std::unique_ptr<MsiSummaryInfo>& summary) = 0;
};

class MsiApi {
public:
    virtual ~MsiApi() = default;
    // Opens a package read-only; it is never written.
    virtual std::uint32_t OpenDatabaseReadOnly(const std::filesystem::path& path,
                                               std::unique_ptr<MsiDatabaseHandle>& database) const = 0;

    // The machine's implementation.
    static const MsiApi& System();
};

// Summary information property identifiers.
namespace MsiSummaryProperty {
inline constexpr unsigned Template = 7;
inline constexpr unsigned WordCount = 15;
} // namespace MsiSummaryProperty

} // namespace Lumapak::PackageEngine::Installers
