// The database API on libmsi. Each wrapper owns one GObject reference and also holds the database
// it came from, so the order in which callers drop objects never matters.

#include "Lumapak/PackageEngine/Installers/MsiApi.h"

#include <libmsi.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumapak::PackageEngine::Installers {

namespace {

// Owns one reference of a GObject.
template <class T> class GRef {
public:
    GRef() = default;
    // Takes over the reference the caller already holds and adds none, which suits the libmsi
    // calls below that hand back a new reference. Wrapping a borrowed pointer here would release
    // it once too often.
    explicit GRef(T* object) : object_(object) {}
    GRef(const GRef& other) : object_(other.object_) {
        if (object_ != nullptr) {
            g_object_ref(object_);
        }
    }
    // The source is left null, so its destructor releases nothing and the count stays unchanged.
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // Takes its argument by value: the copy or move happens on the way in, the swap hands over the
    // old object, and the parameter's destructor releases that. Assigning an object to itself is
    // therefore harmless.
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
    }
    T* Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Owns the error a GLib call may report.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() { Clear(); }
    // GLib expects the error pointer to be null when a call starts, so an earlier error is freed
    // before the address is handed out. One slot can thus serve several calls, but it keeps only
    // the last one's error.
    GError** Out() {
        Clear();
        return &error_;
    }
    const GError* Get() const { return error_; }
    void Clear() {
        if (error_ != nullptr) {
            g_error_free(error_);
            error_ = nullptr;
        }
    }

private:
    GError* error_ = nullptr;
};

// libmsi's result codes carry the names of the Windows errors; give their Windows numbers.
std::uint32_t ToWindowsError(const GError* error, std::uint32_t fallback) {
    // Codes mean something only within their own domain: the same number from GIO's domain is a
    // different error. A missing or foreign error therefore gives the caller's fallback.
    if (error == nullptr || error->domain != LIBMSI_RESULT_ERROR) {
        return fallback;
    }
    switch (error->code) {
    // An error object that carries the success code still came from a failed call, so it must not
    // be passed on as success.
    case LIBMSI_RESULT_SUCCESS: return fallback;
    case LIBMSI_RESULT_ACCESS_DENIED: return MsiResult::AccessDenied;
    case LIBMSI_RESULT_INVALID_HANDLE: return MsiResult::InvalidHandle;
    case LIBMSI_RESULT_NOT_ENOUGH_MEMORY: return MsiResult::NotEnoughMemory;
    case LIBMSI_RESULT_INVALID_DATA: return MsiResult::InvalidData;
    case LIBMSI_RESULT_OUTOFMEMORY: return MsiResult::OutOfMemory;
    case LIBMSI_RESULT_INVALID_PARAMETER: return MsiResult::InvalidParameter;
    case LIBMSI_RESULT_OPEN_FAILED: return MsiResult::OpenFailed;
    case LIBMSI_RESULT_CALL_NOT_IMPLEMENTED: return MsiResult::CallNotImplemented;
    case LIBMSI_RESULT_MORE_DATA: return MsiResult::MoreData;
    case LIBMSI_RESULT_NOT_FOUND: return MsiResult::NotFound;
    case LIBMSI_RESULT_CONTINUE: return MsiResult::Continue;
    case LIBMSI_RESULT_UNKNOWN_PROPERTY: return MsiResult::UnknownProperty;
    case LIBMSI_RESULT_BAD_QUERY_SYNTAX: return MsiResult::BadQuerySyntax;
    case LIBMSI_RESULT_INVALID_FIELD: return MsiResult::InvalidField;
    case LIBMSI_RESULT_FUNCTION_FAILED: return MsiResult::FunctionFailed;
    case LIBMSI_RESULT_INVALID_TABLE: return MsiResult::InvalidTable;
    case LIBMSI_RESULT_DATATYPE_MISMATCH: return MsiResult::DatatypeMismatch;
    case LIBMSI_RESULT_INVALID_DATATYPE: return MsiResult::InvalidDatatype;
    default: return fallback;
    }
}

class LibmsiRecordObject final : public MsiRecord {
public:
    LibmsiRecordObject(GRef<LibmsiRecord> record, GRef<LibmsiDatabase> database)
        : record_(std::move(record)), database_(std::move(database)) {}

    std::optional<std::string> GetString(unsigned field) const override {
        // libmsi returns an allocated copy that the caller owns, hence the g_free once the text is
        // in a std::string.
        gchar* text = libmsi_record_get_string(record_.Get(), field);
        if (text == nullptr) {
            return std::nullopt;
        }
        std::string result(text);
        g_free(text);
        return result;
    }

    std::optional<std::int32_t> GetInteger(unsigned field) const override {
        // Fields count from 1, so a row of two columns accepts 1 and 2. A null field is turned
        // away here, because the plain integer that libmsi returns could not tell it from a value.
        if (field == 0 || field > libmsi_record_get_field_count(record_.Get()) ||
            libmsi_record_is_null(record_.Get(), field)) {
            return std::nullopt;
        }
        const gint value = libmsi_record_get_int(record_.Get(), field);
        if (value == INT_MIN) { // libmsi's marker for a field that holds no integer
            return std::nullopt;
        }
        return value;
    }

    // Successive calls for one field continue where the last one stopped, because the open stream
    // is kept in the record. With a 64-byte buffer, a 100-byte stream gives counts of 64, 36 and
    // then 0, and a count of 0 with success is how a reader such as IconData knows the end.
    std::uint32_t ReadStream(unsigned field, std::span<std::byte> buffer, std::size_t& count) override {
        count = 0;
        if (!stream_ || streamField_ != field) {
            GRef<GInputStream> stream(libmsi_record_get_stream(record_.Get(), field));
            if (!stream) {
                return MsiResult::InvalidParameter;
            }
            // Replaced only once the new stream exists, so asking for a field without one leaves
            // the current stream and its position alone.
            stream_ = std::move(stream);
            streamField_ = field;
        }
        // An empty buffer only tests that the field has a stream; its count of 0 does not mean the
        // end.
        if (buffer.empty()) {
            return MsiResult::Success;
        }
        gsize read = 0;
        GErrorSlot error;
        // Reads on until the buffer is full or the stream ends, so a short count means the end is
        // reached. On failure count stays 0, even if some bytes had already arrived.
        if (!g_input_stream_read_all(stream_.Get(), buffer.data(), buffer.size(), &read, nullptr, error.Out())) {
            return MsiResult::FunctionFailed;
        }
        count = read;
        return MsiResult::Success;
    }

private:
    GRef<LibmsiRecord> record_;
    GRef<LibmsiDatabase> database_;
    GRef<GInputStream> stream_;
    // Meaningful only while stream_ is set.
    unsigned streamField_ = 0;
};

class LibmsiViewObject final : public MsiView {
public:
    LibmsiViewObject(GRef<LibmsiQuery> query, GRef<LibmsiDatabase> database)
        : query_(std::move(query)), database_(std::move(database)) {}

    std::uint32_t Execute(std::span<const std::string> parameters) override {
        // Stays null when there are no parameters, and the query is then executed without a
        // record.
        GRef<LibmsiRecord> bound;
        if (!parameters.empty()) {
            bound = GRef<LibmsiRecord>(libmsi_record_new(static_cast<guint>(parameters.size())));
            if (!bound) {
                return MsiResult::OutOfMemory;
            }
            for (std::size_t i = 0; i < parameters.size(); ++i) {
                // Record fields start at 1, so parameters[0] fills the first "?" of the query.
                if (!libmsi_record_set_string(bound.Get(), static_cast<guint>(i + 1), parameters[i].c_str())) {
                    return MsiResult::InvalidParameter;
                }
            }
        }
        GErrorSlot error;
        if (!libmsi_query_execute(query_.Get(), bound.Get(), error.Out())) {
            return ToWindowsError(error.Get(), MsiResult::FunctionFailed);
        }
        return MsiResult::Success;
    }

    std::uint32_t Fetch(std::unique_ptr<MsiRecord>& record) override {
        record.reset();
        GErrorSlot error;
        GRef<LibmsiRecord> row(libmsi_query_fetch(query_.Get(), error.Out()));
        if (!row) {
            // A null row has two meanings, and only the error slot tells them apart: no error is
            // the normal end of the rows, an error is a failed read. ExternalMedia depends on
            // this, since it treats a failed read as media it could not check.
            return error.Get() == nullptr ? MsiResult::NoMoreItems
                                          : ToWindowsError(error.Get(), MsiResult::FunctionFailed);
        }
        record = std::make_unique<LibmsiRecordObject>(std::move(row), database_);
        return MsiResult::Success;
    }

private:
    GRef<LibmsiQuery> query_;
    GRef<LibmsiDatabase> database_;
};

class LibmsiSummaryObject final : public MsiSummaryInfo {
public:
    LibmsiSummaryObject(GRef<LibmsiSummaryInfo> summary, GRef<LibmsiDatabase> database)
        : summary_(std::move(summary)), database_(std::move(database)) {}

    std::optional<std::string> GetString(unsigned property) const override {
        // Asking for the type first makes a property that is unset or of another type answer none,
        // rather than some default text.
        if (Type(property) != LIBMSI_PROPERTY_TYPE_STRING) {
            return std::nullopt;
        }
        GErrorSlot error;
        const gchar* text = libmsi_summary_info_get_string(summary_.Get(), Property(property), error.Out());
        if (text == nullptr || error.Get() != nullptr) {
            return std::nullopt;
        }
        // Copied because the text still belongs to libmsi, which is also why it is not freed here.
        return std::string(text);
    }

    std::optional<std::int32_t> GetInteger(unsigned property) const override {
        if (Type(property) != LIBMSI_PROPERTY_TYPE_INT) {
            return std::nullopt;
        }
        GErrorSlot error;
        const gint value = libmsi_summary_info_get_int(summary_.Get(), Property(property), error.Out());
        // Any integer can be a real value here, so failure is read from the error slot alone.
        if (error.Get() != nullptr) {
            return std::nullopt;
        }
        return value;
    }

private:
    static LibmsiProperty Property(unsigned property) { return static_cast<LibmsiProperty>(property); }

    LibmsiPropertyType Type(unsigned property) const {
        // Numbers past the last known property are answered here and never reach libmsi.
        if (property > LIBMSI_PROPERTY_SECURITY) {
            return LIBMSI_PROPERTY_TYPE_EMPTY;
        }
        GErrorSlot error;
        const LibmsiPropertyType type =
            libmsi_summary_info_get_property_type(summary_.Get(), Property(property), error.Out());
        // A failed lookup looks like an unset property. Both getters then answer none, since the
        // empty type matches neither string nor integer.
        return error.Get() == nullptr ? type : LIBMSI_PROPERTY_TYPE_EMPTY;
    }

    GRef<LibmsiSummaryInfo> summary_;
    GRef<LibmsiDatabase> database_;
};

class LibmsiDatabaseObject final : public MsiDatabaseHandle {
public:
    explicit LibmsiDatabaseObject(GRef<LibmsiDatabase> database) : database_(std::move(database)) {}

    std::uint32_t OpenView(MsiQueryText query, std::unique_ptr<MsiView>& view) override {
        view.reset();
        const std::string text(query.Text());
        GErrorSlot error;
        GRef<LibmsiQuery> opened(libmsi_query_new(database_.Get(), text.c_str(), error.Out()));
        if (!opened) {
            // When libmsi gives no usable error, the query text is taken to be at fault.
            return ToWindowsError(error.Get(), MsiResult::BadQuerySyntax);
        }
        view = std::make_unique<LibmsiViewObject>(std::move(opened), database_);
        return MsiResult::Success;
    }

    std::uint32_t GetSummaryInformation(std::unique_ptr<MsiSummaryInfo>& summary) override {
        summary.reset();
        GErrorSlot error;
        // The 0 is the number of property changes to allow for: the summary is only read.
        GRef<LibmsiSummaryInfo> opened(libmsi_summary_info_new(database_.Get(), 0, error.Out()));
        if (!opened) {
            return ToWindowsError(error.Get(), MsiResult::FunctionFailed);
        }
        summary = std::make_unique<LibmsiSummaryObject>(std::move(opened), database_);
        return MsiResult::Success;
    }

private:
    GRef<LibmsiDatabase> database_;
};

class LibmsiApi final : public MsiApi {
public:
    std::uint32_t OpenDatabaseReadOnly(const std::filesystem::path& path,
                                       std::unique_ptr<MsiDatabaseHandle>& database) const override {
        // Cleared first, so a caller never finds an earlier database behind a failure code.
        database.reset();
        // libmsi opens the path with a blocking open, which waits forever on a FIFO. Open it here
        // without blocking, make sure it is a regular file, and let libmsi open that same file.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            return MsiResult::OpenFailed;
        }
        struct ::stat status {};
        // Checks the opened descriptor and not the path, so the answer is about the very file that
        // was opened. A directory also opens read-only without error and is turned away here.
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(descriptor);
            return MsiResult::OpenFailed;
        }
        // Descriptor 7 gives "/proc/self/fd/7". The name is valid only while the descriptor is
        // open, so it is closed after libmsi has opened the database. If that name cannot be read,
        // for instance because /proc is not mounted, the original path is used.
        const std::string ownPath = "/proc/self/fd/" + std::to_string(descriptor);
        GErrorSlot error;
        GRef<LibmsiDatabase> opened(
            libmsi_database_new(::access(ownPath.c_str(), R_OK) == 0 ? ownPath.c_str() : path.c_str(),
                                LIBMSI_DB_FLAGS_READONLY, nullptr, error.Out()));
        ::close(descriptor);
        if (!opened) {
            // libmsi reports most failures to open (missing file, no compound file, damaged
            // structure) without an error object; they are all a failure to open.
            return ToWindowsError(error.Get(), MsiResult::OpenFailed);
        }
        database = std::make_unique<LibmsiDatabaseObject>(std::move(opened));
        return MsiResult::Success;
    }
};

} // namespace

// One object serves the whole process: it has no fields, and each open database lives in its own
// handle. It is built on the first call, and C++ makes that initialisation happen once even when
// threads race to it.
const MsiApi& MsiApi::System() {
    static const LibmsiApi api;
    return api;
}

} // namespace Lumapak::PackageEngine::Installers
