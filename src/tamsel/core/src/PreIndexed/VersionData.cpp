// The versions of one package: schema 1 rows and path tree straight from the index, schema 2
// version data ("CK" and one raw deflate stream of YAML) through the file cache.

#include "Vestrel/Tamsel/Core/PreIndexedSource.h"

#include "src/Sqlite/Sqlite.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <yaml.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace Vestrel::Tamsel::Core {

namespace Str = Lumapak::Core::Text;
using Lumapak::Core::InvalidDataError;
using Lumapak::Core::InvalidOperationError;

namespace {

// Far above any real version data; stops a small input from inflating without end.
constexpr std::size_t kMaxInflatedBytes = 64u << 20;

// The event stream of one YAML text; every event read is owned here until the next one.
class YamlEvents {
public:
    // The parser keeps a pointer into `text` and makes no copy, so the text must outlive this
    // object.
    explicit YamlEvents(std::string_view text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    // The held event goes first, then the parser; libyaml leaves freeing both to the caller.
    ~YamlEvents() {
        Release();
        yaml_parser_delete(&parser_);
    }
    // A copy would share the parser's and the event's heap memory and free it twice.
    YamlEvents(const YamlEvents&) = delete;
    YamlEvents& operator=(const YamlEvents&) = delete;

    // The next event; a syntax error raises InvalidDataError with the parser's description.
    const yaml_event_t& Next() {
        // All events share `event_`, so this call ends the life of the previous one. Callers must
        // copy what they need from an event before they ask for the next.
        Release();
        if (yaml_parser_parse(&parser_, &event_) == 0) {
            const std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown problem";
            throw InvalidDataError("Invalid YAML in versionData.mszyml: " + problem + " at line " +
                                   std::to_string(parser_.problem_mark.line + 1));
        }
        // Set only after a successful parse, so a failed one leaves nothing for the destructor to
        // delete.
        held_ = true;
        return event_;
    }

    // Skips the node that `first` (just read) starts, with everything nested in it.
    void SkipNode(const yaml_event_t& first) {
        // A scalar or an alias is a single event that has already been read, so there is nothing
        // more to consume.
        if (first.type != YAML_MAPPING_START_EVENT && first.type != YAML_SEQUENCE_START_EVENT) {
            return;
        }
        // Counts the open collections, with `first` as the initial one. For `{a: [1, 2]}` the
        // depth goes 1, 2 at the inner sequence, 1 at its end and 0 at the mapping's end. `first`
        // refers to the shared event and must not be read after the first call of Next.
        std::size_t depth = 1;
        while (depth > 0) {
            const auto& event = Next();
            if (event.type == YAML_MAPPING_START_EVENT || event.type == YAML_SEQUENCE_START_EVENT) {
                ++depth;
            } else if (event.type == YAML_MAPPING_END_EVENT || event.type == YAML_SEQUENCE_END_EVENT) {
                --depth;
            } else if (event.type == YAML_STREAM_END_EVENT || event.type == YAML_DOCUMENT_END_EVENT) {
                return;
            }
        }
    }

private:
    void Release() {
        if (held_) {
            yaml_event_delete(&event_);
            held_ = false;
        }
    }
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool held_ = false;
};

// Takes the length from the event rather than looking for a terminator, so a zero byte inside the
// scalar survives.
std::string ScalarText(const yaml_event_t& event) {
    return {reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length};
}

// A plain untagged scalar that is empty, "~" or "null" (any case) is null; any other keeps its text.
Text ScalarValueOrNull(const yaml_event_t& event) {
    // The style matters as well as the text: a plain `null` gives null, while a quoted "null"
    // stays the four-letter string.
    std::string text = ScalarText(event);
    const bool plain = event.data.scalar.tag == nullptr && event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (plain && (text.empty() || text == "~" || Str::EqualsIgnoreCase(text, "null"))) {
        return std::nullopt;
    }
    return text;
}

// Reads key and value pairs up to the end of a mapping whose start event the caller has already
// consumed. Unknown keys are ignored, and when a key occurs twice the later scalar wins.
PreIndexedSource::V2VersionDataEntry ReadV2VersionEntry(YamlEvents& events) {
    PreIndexedSource::V2VersionDataEntry entry;
    for (;;) {
        const auto& key = events.Next();
        if (key.type == YAML_MAPPING_END_EVENT) {
            return entry;
        }
        // A collection or an alias can be a key too. Both the key and its value have to be
        // consumed, or the next value would be taken for a key.
        if (key.type != YAML_SCALAR_EVENT) {
            events.SkipNode(key);
            events.SkipNode(events.Next());
            continue;
        }
        // The name is copied here because reading the value overwrites the event that `key` refers
        // to.
        const std::string name = ScalarText(key);
        const auto& value = events.Next();
        // The field keeps its default when its value is a collection or an alias; aliases are not
        // resolved.
        if (value.type != YAML_SCALAR_EVENT) {
            events.SkipNode(value);
            continue;
        }
        // The first three fields below turn null into an empty string, while the two ARP bounds
        // keep it. So `v: ~` gives "" and `aMiV: ~` gives no minimum version.
        Text scalar = ScalarValueOrNull(value);
        if (name == "v") {
            entry.Version = scalar.value_or("");
        } else if (name == "rP") {
            entry.RelativePath = scalar.value_or("");
        } else if (name == "s256H") {
            entry.Sha256 = scalar.value_or("");
        } else if (name == "aMiV") {
            entry.ArpMinVersion = std::move(scalar);
        } else if (name == "aMaV") {
            entry.ArpMaxVersion = std::move(scalar);
        }
    }
}

// `first` is the already read event that starts the value. Anything but a sequence is skipped
// whole and gives an empty list, which leaves the caller at the next key.
std::vector<PreIndexedSource::V2VersionDataEntry> ReadV2VersionEntries(YamlEvents& events, const yaml_event_t& first) {
    std::vector<PreIndexedSource::V2VersionDataEntry> entries;
    if (first.type != YAML_SEQUENCE_START_EVENT) {
        events.SkipNode(first);
        return entries;
    }
    for (;;) {
        const auto& item = events.Next();
        if (item.type == YAML_SEQUENCE_END_EVENT) {
            return entries;
        }
        // ReadV2VersionEntry consumes the item's own mapping end, so the next event read here is
        // again an item or the end of the sequence.
        if (item.type == YAML_MAPPING_START_EVENT) {
            entries.push_back(ReadV2VersionEntry(events));
        } else {
            events.SkipNode(item);
        }
    }
}

} // namespace

// Finds the start of the deflate data, inflates it in 16 KiB steps up to the size limit and
// returns the text as UTF-8. Bytes after the end of the deflate stream are ignored.
std::string PreIndexedSource::DecompressMszyml(std::string_view bytes) {
    std::string_view data = bytes;
    // Normally "CK" leads the data. Otherwise the data starts after the first "CK" found anywhere,
    // and with none at all the whole input is taken as the deflate stream.
    if (data.size() >= 2 && data[0] == 'C' && data[1] == 'K') {
        data.remove_prefix(2);
    } else if (const auto at = data.find("CK"); at != std::string_view::npos) {
        data.remove_prefix(at + 2);
    }

    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate data without a zlib header or checksum;
    // 15 stands for the full 32 KiB window.
    if (inflateInit2(&stream, -15) != Z_OK) {
        throw InvalidDataError("Could not start inflating versionData.mszyml");
    }
    // Frees the inflate state on each way out, including the throws below. It is created only
    // after inflateInit2 has succeeded.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int code = inflate(&stream, Z_NO_FLUSH);
        // `avail_out` is what inflate left unused, so the difference is the number of bytes this
        // step produced. They are appended before the return code is looked at, since the last
        // step can deliver data together with Z_STREAM_END.
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (out.size() > kMaxInflatedBytes) {
            throw InvalidDataError("versionData.mszyml inflates to more than 64 MiB");
        }
        if (code == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR means that no progress was possible. The output buffer is emptied before
        // each call, so with no input left the stream has been cut short.
        if (code == Z_BUF_ERROR && stream.avail_in == 0) {
            throw InvalidDataError("versionData.mszyml ends inside its deflate stream");
        }
        if (code != Z_OK && code != Z_BUF_ERROR) {
            throw InvalidDataError(std::string("versionData.mszyml is no valid deflate stream: ") +
                                   (stream.msg != nullptr ? stream.msg : "error " + std::to_string(code)));
        }
    }
    // Text that is not valid UTF-8 goes through code points and back instead of being returned as
    // it was inflated.
    if (!Str::IsValidUtf8(out)) {
        return Str::FromCodePoints(Str::ToCodePoints(out));
    }
    return out;
}

// Returns no value when the text holds no document, as with empty input. A document whose root is
// not a mapping gives a document without entries, and a syntax error raises InvalidDataError from
// Next.
std::optional<PreIndexedSource::V2VersionDataDocument> PreIndexedSource::ParseV2VersionDataDocument(
    std::string_view yaml) {
    YamlEvents events(yaml);
    if (events.Next().type != YAML_STREAM_START_EVENT) {
        return std::nullopt;
    }
    if (events.Next().type != YAML_DOCUMENT_START_EVENT) {
        return std::nullopt;
    }
    V2VersionDataDocument document;
    const auto& root = events.Next();
    if (root.type != YAML_MAPPING_START_EVENT) {
        events.SkipNode(root);
        return document;
    }
    for (;;) {
        const auto& key = events.Next();
        if (key.type == YAML_MAPPING_END_EVENT) {
            return document;
        }
        if (key.type != YAML_SCALAR_EVENT) {
            events.SkipNode(key);
            events.SkipNode(events.Next());
            continue;
        }
        // Decided before the value is read, because that read replaces the key's event.
        const bool versions = ScalarText(key) == "vD";
        const auto& value = events.Next();
        if (versions) {
            // Assigns rather than appends, so a repeated `vD` key replaces the entries read
            // before.
            document.Entries = ReadV2VersionEntries(events, value);
        } else {
            events.SkipNode(value);
        }
    }
}

// The inner join drops manifests whose version row is missing, while a missing channel or hash
// becomes an empty string. The order is the database's comparison of the stored value, not one by
// version parts: as text, "1.9" comes before "1.10".
std::vector<PreIndexedSource::V1VersionRow> PreIndexedSource::QueryV1Versions(const IndexDatabase& db,
                                                                              std::int64_t packageRowId) {
    auto& statement = db.State().Prepared(
        "SELECT m.rowid, v.version, COALESCE(ch.channel, '') AS channel, m.pathpart, COALESCE(m.hash, '') AS hash "
        "FROM manifest m JOIN versions v ON v.rowid = m.version LEFT JOIN channels ch ON ch.rowid = m.channel "
        "WHERE m.id = @id ORDER BY v.version DESC");
    statement.Bind("@id", packageRowId);
    std::vector<V1VersionRow> rows;
    while (statement.Step()) {
        V1VersionRow row;
        row.ManifestRowId = statement.Int64(0);
        row.Version = statement.TextAt(1);
        row.Channel = statement.TextAt(2);
        // A null path part stays unset, and ResolveV1RelativePath turns that into an empty path.
        if (!statement.IsNull(3)) {
            row.PathPart = statement.Int64(3);
        }
        row.ManifestHash = statement.TextAt(4);
        rows.push_back(std::move(row));
    }
    // SQLite accepts new bindings only on a statement that has been reset.
    statement.Reset();
    return rows;
}

// Follows the parent links from the last segment up to the root, then reverses what it collected.
// Rows "a.yaml", "1.0" and "manifests" become "manifests/1.0/a.yaml".
std::string PreIndexedSource::ResolveV1RelativePath(const IndexDatabase& db, std::optional<std::int64_t> pathPart) {
    if (!pathPart) {
        return {};
    }
    auto& statement = db.State().Prepared("SELECT parent, pathpart FROM pathparts WHERE rowid = @id");
    std::vector<std::string> segments;
    std::optional<std::int64_t> next = pathPart;
    while (next) {
        // Also ends the walk when parent links form a cycle. A path of exactly the maximum length
        // still passes, as its last row has no parent and the loop stops first.
        if (segments.size() == static_cast<std::size_t>(MaxPathPartSegments)) {
            statement.Reset();
            throw InvalidDataError("The path of manifest path part " + std::to_string(*pathPart) + " has more than " +
                                   std::to_string(MaxPathPartSegments) + " segments");
        }
        statement.Bind("@id", *next);
        // A link to a row that does not exist ends the walk, and the segments found so far make up
        // the path.
        if (!statement.Step()) {
            statement.Reset();
            break;
        }
        segments.push_back(statement.TextAt(1));
        // Both columns must be read before the reset below, which gives up the current row.
        next = statement.IsNull(0) ? std::nullopt : std::optional<std::int64_t>(statement.Int64(0));
        statement.Reset();
    }
    std::reverse(segments.begin(), segments.end());
    return Str::Join(segments, "/");
}

// Looks up the package id, builds the file's path from it and the hash, gets the file through the
// cache, and inflates and parses it. The full hash goes along with the request.
PreIndexedSource::LoadedVersionData PreIndexedSource::LoadV2VersionData(
    const Lumapak::Core::Net::HttpClient& http, const IndexDatabase& db, const SourceRecord& source,
    std::int64_t packageRowId, std::string_view packageHash, const std::filesystem::path& appRoot) {
    auto& statement = db.State().Prepared("SELECT id FROM packages WHERE rowid = @rowid");
    statement.Bind("@rowid", packageRowId);
    if (!statement.Step() || statement.IsNull(0)) {
        statement.Reset();
        throw InvalidOperationError("Package rowid " + std::to_string(packageRowId) + " not found");
    }
    // Copied out before the reset, since the id is needed for the path below.
    const std::string id = statement.TextAt(0);
    statement.Reset();
    if (Str::Trim(packageHash).empty()) {
        // Without a digest the file would be taken from the server unchecked.
        throw InvalidOperationError("Package rowid " + std::to_string(packageRowId) + " has no hash");
    }
    // The directory name is the first eight characters of the hash in lower case: "AB12CD34EF..."
    // gives "packages/<id>/ab12cd34/versionData.mszyml".
    const std::string prefix =
        Str::ToLowerInvariant(packageHash.substr(0, std::min<std::size_t>(8, packageHash.size())));
    const std::string relative = "packages/" + id + "/" + prefix + "/versionData.mszyml";
    const std::string bytes =
        GetCachedSourceFile(http, CacheKindV2PackageVersionData, source, relative, std::string(packageHash), appRoot);
    auto document = ParseV2VersionDataDocument(DecompressMszyml(bytes));
    if (!document) {
        throw InvalidOperationError("Failed to parse versionData.mszyml");
    }
    // Uses the same kind, source and relative path as the request above, so the path returned
    // belongs to the data just parsed.
    return {std::move(*document), CachedSourceFilePath(CacheKindV2PackageVersionData, source, relative, appRoot)};
}

} // namespace Vestrel::Tamsel::Core
