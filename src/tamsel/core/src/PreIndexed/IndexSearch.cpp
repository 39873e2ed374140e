// The search of both index schemas: one statement with bound parameters per query, and the match
// criteria of each row through two kept per-connection statements.

#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "src/Sqlite/Sqlite.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <unordered_map>

namespace Vestrel::Tamsel::Core {

namespace Str = Lumapak::Core::Text;

namespace {

// SQL fragments that differ between the schemas. They are spliced into statements as they stand,
// so they must be fixed text and never user input. Owner is the row id that the MapOwner column of
// a map table refers to: the package in schema 2, the manifest in schema 1.
struct SchemaNames {
    std::string_view IdColumn;
    std::string_view NameColumn;
    std::string_view MonikerColumn;
    std::string_view Owner;
    std::string_view TagTable;
    std::string_view TagMap;
    std::string_view CommandTable;
    std::string_view CommandMap;
    std::string_view MapOwner;
};

// Plain column names are enough here, because SearchV2 selects from the packages table alone.
constexpr SchemaNames kV2{"id",        "name",      "moniker",       "packages.rowid", "tags2",
                          "tags2_map", "commands2", "commands2_map", "package"};
// Qualified names, because SearchV1 joins several tables and a bare "id" or "name" would be
// ambiguous between manifest and the joined table.
constexpr SchemaNames kV1{"ids.id",   "names.name", "monikers.moniker", "manifest.rowid", "tags",
                          "tags_map", "commands",   "commands_map",     "manifest"};

// Any schema other than V2 gets the V1 names.
const SchemaNames& NamesOf(PreIndexedSource::IndexSchema schema) {
    return schema == PreIndexedSource::IndexSchema::V2 ? kV2 : kV1;
}

// The value "a_b" becomes "a\_b" when exact and "%a\_b%" otherwise. Exact matching still goes
// through LIKE, which in SQLite ignores the case of ASCII letters by default.
std::string LikeValue(std::string_view value, bool exact) {
    std::string escaped = PreIndexedSource::EscapeLike(value);
    return exact ? escaped : "%" + escaped + "%";
}

// Appends the value and answers "LIKE @pN ESCAPE '\'" naming it.
std::string LikeParameter(PreIndexedSource::WhereClause& where, std::string_view value, bool exact) {
    where.Parameters.push_back(LikeValue(value, exact));
    // The size after the push is the new parameter's number, so the first value is @p1. SQLite
    // numbers named parameters by their first appearance and BindAll binds by position, so
    // conditions must stand in the statement in the order their values were pushed.
    return "LIKE @p" + std::to_string(where.Parameters.size()) + " ESCAPE '\\'";
}

std::string SingleFieldCondition(PreIndexedSource::WhereClause& where, std::string_view column, std::string_view value,
                                 bool exact) {
    return std::string(column) + " " + LikeParameter(where, value, exact);
}

// kind is "tag" or "command"; table and map per schema.
std::string MappedFieldCondition(PreIndexedSource::WhereClause& where, const SchemaNames& names, std::string_view kind,
                                 std::string_view table, std::string_view map, std::string_view value, bool exact) {
    // For a schema 2 tag this gives "packages.rowid IN (SELECT tags2_map.package FROM tags2_map
    // JOIN tags2 ON tags2_map.tag = tags2.rowid WHERE tags2.tag LIKE @p1 ...)". A subquery rather
    // than a join keeps a package with several matching tags to one row.
    const std::string like = LikeParameter(where, value, exact);
    return std::string(names.Owner) + " IN (SELECT " + std::string(map) + "." + std::string(names.MapOwner) + " FROM " +
           std::string(map) + " JOIN " + std::string(table) + " ON " + std::string(map) + "." + std::string(kind) +
           " = " + std::string(table) + ".rowid WHERE " + std::string(table) + "." + std::string(kind) + " " + like +
           ")";
}

// The shortest value of the row's tags or commands that matches, the first among equally short.
Text FindMappedValue(const IndexDatabase& db, const SchemaNames& names, std::string_view kind, std::string_view table,
                     std::string_view map, std::int64_t owner, std::string_view value, bool exact) {
    const std::string t(table);
    const std::string m(map);
    const std::string k(kind);
    const std::string sql = "SELECT " + t + "." + k + " FROM " + m + " JOIN " + t + " ON " + m + "." + k + " = " + t +
                            ".rowid WHERE " + m + "." + std::string(names.MapOwner) + " = @owner AND " + t + "." + k +
                            " LIKE @q ESCAPE '\\'";
    // The text depends only on schema and kind, while owner and value are bound, so the same kept
    // statement serves one row after another.
    auto& statement = db.State().Prepared(sql);
    statement.Bind("@owner", owner);
    statement.Bind("@q", LikeValue(value, exact));
    // Lengths in UTF-16 units, as the index's other readers count a text.
    Text best;
    std::size_t bestLength = 0;
    while (statement.Step()) {
        std::string found = statement.TextAt(0);
        const std::size_t length = Str::Utf16Length(found);
        if (!best || length < bestLength) {
            best = std::move(found);
            bestLength = length;
        }
    }
    // The statement is kept for the connection, so it is rewound here for the next caller instead
    // of staying open on its last row.
    statement.Reset();
    return best;
}

// " LIMIT " and one row more than the limit, which may be the largest 32-bit count.
std::string LimitClause(int limit) { return " LIMIT " + std::to_string(static_cast<std::int64_t>(limit) + 1); }

// SQLite counts parameters from 1, so the value at index 0 goes to @p1.
void BindAll(Detail::Statement& statement, const PreIndexedSource::WhereClause& where) {
    for (std::size_t i = 0; i < where.Parameters.size(); ++i) {
        statement.Bind(static_cast<int>(i + 1), where.Parameters[i]);
    }
}

} // namespace

// The backslash must be escaped as well, since the statements name it as their ESCAPE character:
// "50%" becomes "50\%" and "a\b" becomes "a\\b".
std::string PreIndexedSource::EscapeLike(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '%' || c == '_' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// A lookup gets two rows whatever the query's Count says. Otherwise Count can raise the limit but
// not lower it: 10 gives 50, 200 gives 200, and no Count gives 50.
int PreIndexedSource::MaxResults(const PackageQuery& query, SearchSemantics mode) {
    if (mode == SearchSemantics::Lookup) {
        return 2;
    }
    return query.Count ? std::max(*query.Count, 50) : 50;
}

// Only the first field set decides, in the order Id, Name, Moniker, Tag, Command, Query; the
// others do not narrow the search. A query with no field set matches all rows. Values go into
// Parameters, never into the text.
PreIndexedSource::WhereClause PreIndexedSource::BuildWhere(IndexSchema schema, const PackageQuery& query,
                                                           SearchSemantics mode) {
    const SchemaNames& names = NamesOf(schema);
    // A lookup matches exactly even when the query does not ask for it. The Tag and Command
    // branches below pass true themselves and do so in any mode.
    const bool exact = query.Exact || mode == SearchSemantics::Lookup;
    WhereClause where;
    if (query.Id) {
        where.Text = SingleFieldCondition(where, names.IdColumn, *query.Id, exact);
    } else if (query.Name) {
        where.Text = SingleFieldCondition(where, names.NameColumn, *query.Name, exact);
    } else if (query.Moniker) {
        where.Text = SingleFieldCondition(where, names.MonikerColumn, *query.Moniker, exact);
    } else if (query.Tag) {
        where.Text = MappedFieldCondition(where, names, "tag", names.TagTable, names.TagMap, *query.Tag, true);
    } else if (query.Command) {
        where.Text =
            MappedFieldCondition(where, names, "command", names.CommandTable, names.CommandMap, *query.Command, true);
    } else if (query.Query) {
        // The conditions are joined in the order they are built, which keeps the text in step with
        // the parameters. An inexact search for "vim" pushes "%vim%" five times, as @p1 to @p5; an
        // exact one pushes "vim" three times.
        std::vector<std::string> conditions;
        conditions.push_back(SingleFieldCondition(where, names.IdColumn, *query.Query, exact));
        conditions.push_back(SingleFieldCondition(where, names.NameColumn, *query.Query, exact));
        conditions.push_back(SingleFieldCondition(where, names.MonikerColumn, *query.Query, exact));
        // Tags and commands widen only an inexact search; exact queries and other modes stay with
        // id, name and moniker.
        if (!exact && mode == SearchSemantics::Search) {
            conditions.push_back(
                MappedFieldCondition(where, names, "tag", names.TagTable, names.TagMap, *query.Query, false));
            conditions.push_back(MappedFieldCondition(where, names, "command", names.CommandTable, names.CommandMap,
                                                      *query.Query, false));
        }
        where.Text = "(" + Str::Join(conditions, " OR ") + ")";
    } else {
        where.Text = "1 = 1";
    }
    return where;
}

// Says why a row matched when its id and name do not show it; none means there is nothing to add.
// owner is the row id the schema's map tables refer to, so a package row id for V2 and a manifest
// row id for V1.
Text PreIndexedSource::DetermineMatchCriteria(const IndexDatabase& db, IndexSchema schema, const PackageQuery& query,
                                              SearchSemantics mode, std::int64_t owner, std::string_view id,
                                              std::string_view name, const Text& moniker) {
    if (query.Tag) {
        return "Tag: " + *query.Tag;
    }
    if (query.Command) {
        return "Command: " + *query.Command;
    }
    if (query.Moniker) {
        // Prefers the moniker as the index spells it and falls back to the text that was asked
        // for.
        return "Moniker: " + (moniker ? *moniker : *query.Moniker);
    }
    if (mode == SearchSemantics::Lookup || !query.Query) {
        return std::nullopt;
    }
    const std::string& text = *query.Query;
    const bool exact = query.Exact;
    // Repeats the comparison of the SQL condition in memory, again without regard to case, so id,
    // name and moniker can be judged without another statement.
    const auto fits = [&](std::string_view value) {
        return exact ? Str::EqualsIgnoreCase(value, text) : Str::ContainsIgnoreCase(value, text);
    };
    // A hit in the id or name is visible in the result itself, so it wins over moniker, tag and
    // command and gives no criteria.
    if (fits(id) || fits(name)) {
        return std::nullopt;
    }
    if (moniker && fits(*moniker)) {
        return "Moniker: " + *moniker;
    }
    const SchemaNames& names = NamesOf(schema);
    // Reached only when id, name and moniker do not explain the match, which spares the other rows
    // these extra statements. A tag is reported before a command when both match.
    if (auto tag = FindMappedValue(db, names, "tag", names.TagTable, names.TagMap, owner, text, exact)) {
        return "Tag: " + *tag;
    }
    if (auto command =
            FindMappedValue(db, names, "command", names.CommandTable, names.CommandMap, owner, text, exact)) {
        return "Command: " + *command;
    }
    return std::nullopt;
}

// One row of packages is one result here, so no grouping is needed, unlike SearchV1.
PreIndexedSource::SearchResult<PreIndexedSource::V2MatchRow> PreIndexedSource::SearchV2(const IndexDatabase& db,
                                                                                        const PackageQuery& query,
                                                                                        SearchSemantics mode) {
    // LimitClause asks for one row more than this. With a limit of 50 the statement gives up to 51
    // rows, and a 51st only proves that there are more: it is cut off and Truncated is set.
    const int limit = MaxResults(query, mode);
    const WhereClause where = BuildWhere(IndexSchema::V2, query, mode);
    const std::string sql =
        "SELECT rowid, id, name, moniker, latest_version, hash FROM packages WHERE " + where.Text + LimitClause(limit);
    // Kept for the connection: the same query shapes recur, and their matches are read below while
    // it is stepped, so it must be another statement than the criteria's.
    auto& statement = db.State().Prepared(sql);
    BindAll(statement, where);
    SearchResult<V2MatchRow> result;
    std::vector<V2MatchRow> rows;
    while (statement.Step()) {
        V2MatchRow row;
        row.PackageRowId = statement.Int64(0);
        row.Id = statement.TextAt(1);
        row.Name = statement.TextAt(2);
        row.Moniker = statement.OptionalText(3);
        row.Version = statement.TextAt(4);
        row.PackageHash = statement.LowerHexText(5);
        rows.push_back(std::move(row));
    }
    // Ends the read before the criteria statements run on the same connection; what follows needs
    // only the collected rows.
    statement.Reset();
    if (rows.size() > static_cast<std::size_t>(limit)) {
        rows.resize(static_cast<std::size_t>(limit));
        result.Truncated = true;
    }
    for (auto& row : rows) {
        row.MatchCriteria =
            DetermineMatchCriteria(db, IndexSchema::V2, query, mode, row.PackageRowId, row.Id, row.Name, row.Moniker);
    }
    result.Rows = std::move(rows);
    return result;
}

// The index has one manifest row per version, so several rows may belong to one package. They are
// read up to the limit, folded to one row per package, cut to the limit and then given their
// criteria.
PreIndexedSource::SearchResult<PreIndexedSource::V1MatchRow> PreIndexedSource::SearchV1(const IndexDatabase& db,
                                                                                        const PackageQuery& query,
                                                                                        SearchSemantics mode) {
    const int limit = MaxResults(query, mode);
    const WhereClause where = BuildWhere(IndexSchema::V1, query, mode);
    // The moniker is optional, hence the LEFT JOIN: an inner join would drop manifests that have
    // none, and their Moniker is left empty instead.
    const std::string sql =
        "SELECT manifest.rowid, manifest.id, versions.version, channels.channel, ids.id, names.name, "
        "monikers.moniker FROM manifest JOIN ids ON manifest.id = ids.rowid JOIN names ON manifest.name = "
        "names.rowid JOIN versions ON manifest.version = versions.rowid JOIN channels ON manifest.channel = "
        "channels.rowid LEFT JOIN monikers ON manifest.moniker = monikers.rowid WHERE " +
        where.Text + LimitClause(limit);
    auto& statement = db.State().Prepared(sql);
    BindAll(statement, where);
    std::vector<V1MatchRow> manifests;
    while (statement.Step()) {
        V1MatchRow row;
        row.ManifestRowId = statement.Int64(0);
        row.PackageRowId = statement.Int64(1);
        row.Version = statement.TextAt(2);
        row.Channel = statement.TextAt(3);
        row.Id = statement.TextAt(4);
        row.Name = statement.TextAt(5);
        row.Moniker = statement.OptionalText(6);
        manifests.push_back(std::move(row));
    }
    statement.Reset();
    SearchResult<V1MatchRow> result;
    // Counts manifests before they are folded. With a limit of 50, 51 manifests of three packages
    // give three rows and still Truncated, because further manifests were not read.
    result.Truncated = manifests.size() > static_cast<std::size_t>(limit);

    std::vector<V1MatchRow> rows;
    std::unordered_map<std::int64_t, std::size_t> positions;
    for (auto& row : manifests) {
        // The size of rows is the index the next push_back will get, so a new package is recorded
        // with its future position. For a known one emplace changes nothing and returns the
        // recorded position.
        const auto [at, added] = positions.emplace(row.PackageRowId, rows.size());
        if (added) {
            rows.push_back(std::move(row));
        } else if (RestSource::CompareVersionStrings(row.Version, rows[at->second].Version) > 0) {
            // The higher version takes the place of the lower one, so packages keep the order in
            // which they first appeared. Of 1.0, 2.0 and 1.5 the row with 2.0 remains; equal
            // versions keep the row read first.
            rows[at->second] = std::move(row);
        }
    }
    // Still needed after folding: 51 manifests of 51 different packages leave one row too many.
    if (rows.size() > static_cast<std::size_t>(limit)) {
        rows.resize(static_cast<std::size_t>(limit));
        result.Truncated = true;
    }
    for (auto& row : rows) {
        // Passes the manifest's row id, not the package's, because tags_map and commands_map of
        // this schema refer to manifests. It is the id of the version that was kept, so tags of
        // the other versions do not count.
        row.MatchCriteria =
            DetermineMatchCriteria(db, IndexSchema::V1, query, mode, row.ManifestRowId, row.Id, row.Name, row.Moniker);
    }
    result.Rows = std::move(rows);
    return result;
}

} // namespace Vestrel::Tamsel::Core
