// The database API on the system's msi.dll. Each wrapper owns one handle and shares the database's,
// so the order in which callers drop objects never matters. msi.dll answers Windows error numbers
// already; they are passed on unchanged.

#include "Lumapak/PackageEngine/Installers/MsiApi.h"

#include "Lumapak/Core/Text/Strings.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <wtypes.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>

namespace Lumapak::PackageEngine::Installers {

namespace {

// Owns one MSIHANDLE.
class Handle {
public:
    // Zero stands for no handle and is not closed. Copying is forbidden because two owners would
    // close the same handle twice.
    explicit Handle(MSIHANDLE handle = 0) noexcept : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != 0) {
            MsiCloseHandle(handle_);
        }
    }
    MSIHANDLE Get() const noexcept { return handle_; }

private:
    MSIHANDLE handle_ = 0;
};

using SharedHandle = std::shared_ptr<const Handle>;

std::wstring Wide(std::string_view utf8) {
    // Both character types hold 16-bit units on Windows, so copying them one by one keeps
    // surrogate pairs intact.
    const std::u16string text = Core::Text::ToUtf16(utf8);
    return {text.begin(), text.end()};
}

std::string Narrow(const std::wstring& utf16) { return Core::Text::ToUtf8(std::u16string(utf16.begin(), utf16.end())); }

// A text that msi.dll writes into a caller's buffer: asked for its length first, then read. `read`
// takes the buffer and its size in characters (in: room including the terminator; out: length).
template <class Read> std::optional<std::string> ReadText(Read read) {
    // The first call offers no room, so a text normally answers ERROR_MORE_DATA and leaves its
    // length in size. Any other error means there is no text to read, which callers see as nullopt
    // rather than as an empty string.
    wchar_t none[1] = {L'\0'};
    DWORD size = 0;
    UINT result = read(none, size);
    if (result == ERROR_SUCCESS) {
        return std::string();
    }
    if (result != ERROR_MORE_DATA) {
        return std::nullopt;
    }
    // The reported length leaves out the terminator, hence the extra character. For a text of 5
    // the buffer and the size passed in are 6; the second call sets size back to 5, and the resize
    // then cuts the terminator off.
    std::wstring buffer(static_cast<std::size_t>(size) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size());
    result = read(buffer.data(), size);
    if (result != ERROR_SUCCESS) {
        return std::nullopt;
    }
    buffer.resize(size);
    return Narrow(buffer);
}

// One fetched row. It holds a share of the database handle, so the row stays readable after the
// caller has dropped the view and the database object.
class DllRecord final : public MsiRecord {
public:
    DllRecord(MSIHANDLE record, SharedHandle database) : record_(record), database_(std::move(database)) {}

    std::optional<std::string> GetString(unsigned field) const override {
        // A field past the last reads as "", like a null one.
        return ReadText(
            [&](wchar_t* buffer, DWORD& size) { return MsiRecordGetStringW(record_.Get(), field, buffer, &size); });
    }

    std::optional<std::int32_t> GetInteger(unsigned field) const override {
        // Field 0 is not a data column; columns count from 1. The range and null checks come first
        // so that a missing value is told apart from a number.
        if (field == 0 || field > MsiRecordGetFieldCount(record_.Get()) || MsiRecordIsNull(record_.Get(), field)) {
            return std::nullopt;
        }
        const int value = MsiRecordGetInteger(record_.Get(), field);
        if (value == INT_MIN) { // msi.dll's marker for a field that holds no integer
            return std::nullopt;
        }
        return value;
    }

    std::uint32_t ReadStream(unsigned field, std::span<std::byte> buffer, std::size_t& count) override {
        count = 0;
        if (buffer.empty()) {
            // Asks only whether the field holds a stream (the answer is the bytes left).
            DWORD left = 0;
            // With a null buffer msi.dll reports the remaining size and reads nothing, so this
            // check does not move the stream on. The count stays 0.
            return MsiRecordReadStream(record_.Get(), field, nullptr, &left);
        }
        // Filled unless the stream ends first, as a single read promises.
        while (count < buffer.size()) {
            const std::size_t room = buffer.size() - count;
            // Caps one request at 0x10000000 bytes, because a span's size may not fit in a DWORD.
            // Larger buffers are filled over several rounds.
            DWORD size = room > 0x10000000u ? 0x10000000u : static_cast<DWORD>(room);
            const UINT result =
                MsiRecordReadStream(record_.Get(), field, reinterpret_cast<char*>(buffer.data() + count), &size);
            if (result != ERROR_SUCCESS) {
                // After an error part of the buffer may already be written. A count of 0 tells the
                // caller to use none of it.
                count = 0;
                return result;
            }
            // A successful read of no bytes is the end of the stream. Without this break the loop
            // would never finish when the stream is shorter than the buffer.
            if (size == 0) {
                break;
            }
            count += size;
        }
        return MsiResult::Success;
    }

private:
    Handle record_;
    SharedHandle database_;
};

// An opened query. Execute has to come before Fetch, and each Fetch then hands out the next row as
// a record of its own.
class DllView final : public MsiView {
public:
    DllView(MSIHANDLE view, SharedHandle database) : view_(view), database_(std::move(database)) {}

    std::uint32_t Execute(std::span<const std::string> parameters) override {
        if (parameters.empty()) {
            return MsiViewExecute(view_.Get(), 0);
        }
        // The parameters travel in a temporary record with one field for each, which closes itself
        // on every return path.
        const Handle bound(MsiCreateRecord(static_cast<UINT>(parameters.size())));
        if (bound.Get() == 0) {
            return MsiResult::OutOfMemory;
        }
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const std::wstring value = Wide(parameters[i]);
            // Record fields count from 1, so parameters[0] goes into field 1 and fills the first
            // question mark of the query.
            const UINT set = MsiRecordSetStringW(bound.Get(), static_cast<UINT>(i + 1), value.c_str());
            if (set != ERROR_SUCCESS) {
                return set;
            }
        }
        return MsiViewExecute(view_.Get(), bound.Get());
    }

    std::uint32_t Fetch(std::unique_ptr<MsiRecord>& record) override {
        // Cleared first, so that a failed call never leaves the previous row in the caller's
        // hands.
        record.reset();
        MSIHANDLE row = 0;
        const UINT result = MsiViewFetch(view_.Get(), &row);
        if (result != ERROR_SUCCESS) {
            if (row != 0) {
                MsiCloseHandle(row);
            }
            // The end of the rows also comes through here, as ERROR_NO_MORE_ITEMS, so callers must
            // tell that code apart from real errors.
            return result;
        }
        record = std::make_unique<DllRecord>(row, database_);
        return MsiResult::Success;
    }

private:
    Handle view_;
    SharedHandle database_;
};

// Reads the database's summary properties. Each getter asks for the stored type first and answers
// nullopt on a mismatch, so a number is never returned as text or the reverse.
class DllSummary final : public MsiSummaryInfo {
public:
    DllSummary(MSIHANDLE summary, SharedHandle database) : summary_(summary), database_(std::move(database)) {}

    std::optional<std::string> GetString(unsigned property) const override {
        if (Type(property) != VT_LPSTR) {
            return std::nullopt;
        }
        return ReadText([&](wchar_t* buffer, DWORD& size) {
            // Type, number and time are required outputs of the call but not needed here; only the
            // text buffer and its size matter to ReadText.
            UINT type = 0;
            INT value = 0;
            FILETIME time{};
            return MsiSummaryInfoGetPropertyW(summary_.Get(), property, &type, &value, &time, buffer, &size);
        });
    }

    std::optional<std::int32_t> GetInteger(unsigned property) const override {
        const UINT type = Type(property);
        // 16-bit and 32-bit integers both arrive in the same INT, so either type is accepted.
        if (type != VT_I2 && type != VT_I4) {
            return std::nullopt;
        }
        UINT read = 0;
        INT value = 0;
        FILETIME time{};
        DWORD size = 0;
        if (MsiSummaryInfoGetPropertyW(summary_.Get(), property, &read, &value, &time, nullptr, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        return value;
    }

private:
    // The property's type; VT_EMPTY when it is absent or cannot be read.
    UINT Type(unsigned property) const {
        UINT type = VT_EMPTY;
        INT value = 0;
        FILETIME time{};
        wchar_t none[1] = {L'\0'};
        DWORD size = 0;
        const UINT result = MsiSummaryInfoGetPropertyW(summary_.Get(), property, &type, &value, &time, none, &size);
        // A text property does not fit the one-character buffer and answers ERROR_MORE_DATA, yet
        // its type has been filled in by then. Treating that as a failure would make text
        // properties look absent.
        return result == ERROR_SUCCESS || result == ERROR_MORE_DATA ? type : static_cast<UINT>(VT_EMPTY);
    }

    Handle summary_;
    SharedHandle database_;
};

// The open database. Views and the summary copy its shared handle, so the handle is closed only
// when the last of these objects and their records is gone.
class DllDatabase final : public MsiDatabaseHandle {
public:
    explicit DllDatabase(SharedHandle database) : database_(std::move(database)) {}

    std::uint32_t OpenView(MsiQueryText query, std::unique_ptr<MsiView>& view) override {
        view.reset();
        // Kept in a named variable because msi.dll reads the text through a raw pointer during the
        // call.
        const std::wstring text = Wide(query.Text());
        MSIHANDLE opened = 0;
        const UINT result = MsiDatabaseOpenViewW(database_->Get(), text.c_str(), &opened);
        if (result != ERROR_SUCCESS) {
            if (opened != 0) {
                MsiCloseHandle(opened);
            }
            return result;
        }
        view = std::make_unique<DllView>(opened, database_);
        return MsiResult::Success;
    }

    std::uint32_t GetSummaryInformation(std::unique_ptr<MsiSummaryInfo>& summary) override {
        summary.reset();
        MSIHANDLE opened = 0;
        // The database handle names the source, so the path is null. The 0 is the number of
        // properties that may be changed, which makes the summary read-only.
        const UINT result = MsiGetSummaryInformationW(database_->Get(), nullptr, 0, &opened);
        if (result != ERROR_SUCCESS) {
            if (opened != 0) {
                MsiCloseHandle(opened);
            }
            return result;
        }
        summary = std::make_unique<DllSummary>(opened, database_);
        return MsiResult::Success;
    }

private:
    SharedHandle database_;
};

class DllApi final : public MsiApi {
public:
    std::uint32_t OpenDatabaseReadOnly(const std::filesystem::path& path,
                                       std::unique_ptr<MsiDatabaseHandle>& database) const override {
        database.reset();
        // Only a file: msi.dll is never handed a folder, a device or a pipe.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // A missing path and a folder fail on their attributes. The last test finds paths that
        // begin with the device prefix \\.\, since rfind from position 0 can match only at the
        // start.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            path.native().rfind(L"\\\\.\\", 0) == 0) {
            return MsiResult::OpenFailed;
        }
        MSIHANDLE opened = 0;
        // The read-only persistence mode is the null text.
        const UINT result = MsiOpenDatabaseW(path.c_str(), static_cast<LPCWSTR>(nullptr), &opened);
        if (result != ERROR_SUCCESS) {
            if (opened != 0) {
                MsiCloseHandle(opened);
            }
            // Every failure to open (missing, no compound file, damaged) is one, as on Linux.
            return MsiResult::OpenFailed;
        }
        // The handle gets its owner here, and from now on it is shared rather than passed on.
        database = std::make_unique<DllDatabase>(std::make_shared<const Handle>(opened));
        return MsiResult::Success;
    }
};

} // namespace

// The object has no state of its own, so one instance serves all callers and lives until the
// process ends.
const MsiApi& MsiApi::System() {
    static const DllApi api;
    return api;
}

} // namespace Lumapak::PackageEngine::Installers
