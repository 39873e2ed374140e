/*
 * Builds a made-up package catalogue from a seed and turns it into the forms a package source
 * takes. Catalog::Generate draws the packages and then fills in the digest of their version data.
 * The two schema writers store the same packages in SQLite, one with a row per package and the
 * other with a row per version, while ServedFiles gives the manifests and version data whose paths
 * and digests those indexes are built on. The packing functions put a finished index into a ZIP
 * package, sign it through the external osslsigncode tool, and read entries back.
 */
#include "IndexFixture.h"

#include "Lumapak/Platform/PathText.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace VkzTest::IndexFixture {

namespace {

// Draws 0 .. n-1 with weight 1 / (k + 1)^s.
class Zipf {
public:
    // Keeps running totals of the weights, so a draw is one binary search. With n = 3 and s = 1
    // the totals are 1, 1.5 and about 1.83. n must be at least 1, because a draw reads the last
    // total.
    Zipf(std::size_t n, double s) : cumulative_(n) {
        double total = 0;
        for (std::size_t k = 0; k < n; ++k) {
            total += 1.0 / std::pow(static_cast<double>(k + 1), s);
            cumulative_[k] = total;
        }
    }
    template <class Rng> std::size_t operator()(Rng& rng) const {
        std::uniform_real_distribution<double> u(0, cumulative_.back());
        const double x = u(rng);
        // The first total not below x names the index: with totals 1, 1.5 and 1.83, x = 1.2 gives
        // 1. Since x never exceeds the last total, the search does not run off the end.
        return static_cast<std::size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), x) -
                                        cumulative_.begin());
    }

private:
    std::vector<double> cumulative_;
};

// Lower-case ASCII throughout, which lets Word's results serve as monikers, tags and commands
// without further cleaning. Changing the list or its order changes the catalogue a seed gives.
constexpr std::array<const char*, 40> kSyllables = {
    "ka",  "lo",  "mi",  "ren", "tor", "va",  "sel", "dun",  "ar",   "bri",  "co",   "dex", "fen", "gal",
    "hol", "ix",  "jun", "kor", "lum", "mar", "nex", "or",   "pix",  "qua",  "ros",  "sta", "tek", "ul",
    "vex", "wen", "xo",  "yel", "zan", "pro", "net", "soft", "code", "view", "data", "sync"};

std::string Word(std::mt19937_64& rng, int minSyllables, int maxSyllables) {
    std::uniform_int_distribution<int> count(minSyllables, maxSyllables);
    std::uniform_int_distribution<std::size_t> pick(0, kSyllables.size() - 1);
    std::string word;
    // The syllable count is drawn once, before the first syllable; the syllables may repeat within
    // a word.
    for (int i = count(rng); i > 0; --i) {
        word += kSyllables[pick(rng)];
    }
    return word;
}

// Subtracts 32 to reach the ASCII capital; an empty word, or one that starts with anything but
// a-z, comes back unchanged.
std::string Capitalized(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') {
        word[0] = static_cast<char>(word[0] - 32);
    }
    return word;
}

// Mixed case the way product names come: Capitalised, ALL CAPS now and then, lower-case rarely.
std::string MixedCase(std::mt19937_64& rng, std::string word) {
    // Of ten equally likely draws, 0 gives all capitals, 1 leaves the word as it came, and the
    // other eight capitalise its first letter.
    std::uniform_int_distribution<int> style(0, 9);
    const int s = style(rng);
    if (s == 0) {
        std::transform(word.begin(), word.end(), word.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
        return word;
    }
    if (s == 1) {
        return word;
    }
    return Capitalized(std::move(word));
}

// Tries the plain candidate first and then numbers it from 2: with "Kalo" and "Kalo2" taken, the
// result is "Kalo3". The result is recorded in the set, and the comparison is case-sensitive.
std::string Unique(std::set<std::string>& taken, std::string candidate) {
    std::string out = candidate;
    for (int n = 2; !taken.insert(out).second; ++n) {
        out = candidate + std::to_string(n);
    }
    return out;
}

// Changes A-Z alone and does not depend on the locale, so paths and keys made from it are the same
// on every machine.
std::string ToLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return text;
}

// Reads two digits per byte, so "4b" becomes the byte 75. A last odd digit is dropped, and a pair
// that does not start as a number makes std::stoi raise.
std::string HexToBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// In a single-quoted YAML scalar the quote itself is the one character that needs care, and it is
// written twice: it's becomes 'it''s'.
std::string YamlQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// --- SQLite ------------------------------------------------------------------------------------

class Db {
public:
    explicit Db(const std::filesystem::path& file) {
        std::filesystem::remove(file);
        if (sqlite3_open_v2(Lumapak::Platform::PathToUtf8(file).c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot create " + file.string());
        }
        Exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN");
    }
    // sqlite3_close refuses while prepared statements are alive, so each Insert must be gone
    // first. The writers ensure this by declaring the Db before their statements, as locals are
    // destroyed in reverse order.
    ~Db() { sqlite3_close(db_); }
    void Commit() { Exec("COMMIT"); }

    // Accepts several statements separated by semicolons and stops at the first that fails. The
    // message belongs to SQLite, so it is copied before being freed and raised.
    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error("SQL failed: " + message + " in " + sql);
        }
    }

    // A prepared statement used for many rows: bind the parameters, which count from 1, then call
    // Run. The binders return the object so that a row can be written as one chain.
    class Insert {
    public:
        Insert(sqlite3* db, const std::string& sql) : db_(db) {
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
                throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db) + " in " + sql);
            }
        }
        ~Insert() { sqlite3_finalize(statement_); }
        Insert& Int(int index, std::int64_t value) {
            sqlite3_bind_int64(statement_, index, value);
            return *this;
        }
        Insert& Text(int index, const std::string& value) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as the
            // result of PackageFamily may be passed although it dies before the next row.
            sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            return *this;
        }
        Insert& Blob(int index, const std::string& value) {
            sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            return *this;
        }
        Insert& Null(int index) {
            sqlite3_bind_null(statement_, index);
            return *this;
        }
        // Executes one row and makes the statement ready for the next. Clearing the bindings means
        // a parameter not bound again becomes NULL instead of repeating the previous row's value.
        // The returned rowid has meaning for ordinary tables; inserts into WITHOUT ROWID tables,
        // such as the maps, do not update it.
        std::int64_t Run() {
            if (sqlite3_step(statement_) != SQLITE_DONE) {
                throw std::runtime_error(std::string("insert failed: ") + sqlite3_errmsg(db_));
            }
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
            return sqlite3_last_insert_rowid(db_);
        }

    private:
        sqlite3* db_;
        sqlite3_stmt* statement_ = nullptr;
    };

    // The tables named in the SQL must exist already, because SQLite resolves them while
    // preparing. The statement borrows the connection and must not outlive this Db.
    std::unique_ptr<Insert> Prepare(const std::string& sql) { return std::make_unique<Insert>(db_, sql); }

private:
    sqlite3* db_ = nullptr;
};

// A value table (rowid, value UNIQUE) filled on demand.
class ValueTable {
public:
    ValueTable(Db& db, const std::string& table, const std::string& column)
        : insert_(db.Prepare("INSERT INTO " + table + "(" + column + ") VALUES (?1)")) {}
    // The first request for a value inserts it and later ones answer from the map, so the UNIQUE
    // column never sees a value twice. In a table that starts empty, rowids run 1, 2, 3 in the
    // order of first request, which WriteSchema1 relies on for the ids.
    std::int64_t Get(const std::string& value) {
        const auto found = rows_.find(value);
        if (found != rows_.end()) {
            return found->second;
        }
        const std::int64_t row = insert_->Text(1, value).Run();
        rows_.emplace(value, row);
        return row;
    }

private:
    std::unique_ptr<Db::Insert> insert_;
    std::map<std::string, std::int64_t> rows_;
};

// Derives a GUID-shaped code from the RowId alone, so both schemas get the same text. RowId 5
// gives {17156078-0000-4000-8000-000000000005}: the multiplication spreads the first group, and
// the last group carries the RowId in hexadecimal, which keeps the codes apart.
std::string ProductCode(const FixturePackage& package) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "{%08llx-0000-4000-8000-%012llx}",
                  static_cast<unsigned long long>(package.RowId * 2654435761ull % 0xFFFFFFFFull),
                  static_cast<unsigned long long>(package.RowId));
    return buffer;
}

// These three rules depend on the RowId alone, so both schema writers pick the same packages.
// RowId 35 has a product code and a package family, 45 a product code and an upgrade code, and 1
// has none of them.
bool HasProductCode(const FixturePackage& package) { return package.RowId % 5 == 0; }
bool HasPackageFamily(const FixturePackage& package) { return package.RowId % 7 == 0; }
bool HasUpgradeCode(const FixturePackage& package) { return package.RowId % 9 == 0; }
// The suffix is cut to between 4 and 12 characters by the RowId: 7 keeps 11 of them and 63 keeps
// 4. Ids are unique without regard to case, so lowering them does not merge two packages.
std::string PackageFamily(const FixturePackage& package) {
    return ToLower(package.Id) + "_" + std::string("8wekyb3d8bbwe").substr(0, 4 + package.RowId % 9);
}
// Replaces the first digit after the brace: for RowId 9, {8ff3473e-... becomes {aff3473e-.... The
// rest, with the RowId at its end, stays as in the product code.
std::string UpgradeCode(const FixturePackage& package) {
    std::string code = ProductCode(package);
    code[1] = 'a';
    return code;
}

// --- Deflate, digest, archive ------------------------------------------------------------------

template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* value) const { Free(value); }
};

// Reads in binary mode, so line ends and zero bytes survive. A file that cannot be opened gives an
// empty string, not an exception.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Quotes a path for a POSIX shell. A quote cannot be escaped inside single quotes, so the text is
// closed, an escaped quote added, and the text reopened: it's becomes 'it'\''s'.
std::string Quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a shell command, its output going to `log`; raises with that output when it fails.
void RunLogged(const std::string& command, const std::filesystem::path& log) {
    // The command goes to the shell as it is, so callers must pass their paths through Quoted. The
    // log is read back before the caller's scratch folder, which holds it, is removed.
    if (std::system((command + " >" + Quoted(log) + " 2>&1").c_str()) != 0) {
        throw std::runtime_error("command failed: " + command + "\n" + ReadAll(log));
    }
}

// Covers element text and attributes in double quotes; an apostrophe is left alone, so the result
// does not suit an attribute in single quotes.
std::string XmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A scratch folder of this process, removed with the object.
struct ScratchFolder {
    // Two random numbers in the name keep tests that run side by side out of each other's folders.
    // The path is set before the constructor body creates the folder.
    std::filesystem::path Path =
        std::filesystem::temp_directory_path() /
        ("vkz-pack-" + std::to_string(std::random_device{}()) + "-" + std::to_string(std::random_device{}()));
    ScratchFolder() { std::filesystem::create_directories(Path); }
    // Uses the overload that reports through an error code, since an exception leaving a
    // destructor, perhaps during another failure, would end the process.
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

void WriteAll(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush brings out errors still held back by buffering, such as a full disk. It also
    // catches a file that did not open, because the stream is then already in its failed state.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace

// Compresses in one call. The negative window size asks zlib for a bare deflate stream without
// header or checksum, the form MakeMszyml needs after its own marker.
std::string RawDeflate(std::string_view data) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    // deflateBound gives the largest size this input can need, so a single Z_FINISH call has room
    // to end the stream. The string is cut to the real length afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Two marker letters come first, then one deflate stream that holds the whole text, however long
// it is.
std::string MakeMszyml(std::string_view text) { return "CK" + RawDeflate(text); }

// Gives 64 lower-case digits, the high half of each byte first. VersionDataPath cuts its folder
// name from this text and HexToBytes turns it back into 32 bytes.
std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// One generator feeds all the draws in sequence, so the same options give the same catalogue.
// Adding, removing or moving a draw changes what comes after it. The standard leaves the
// algorithms of the distributions open, so another standard library may give other packages for
// the same seed.
Catalog Catalog::Generate(const Options& options) {
    if (options.Packages < 10 || options.Packages > 10000) {
        throw std::invalid_argument("a fixture catalogue has 10 to 10,000 packages");
    }
    std::mt19937_64 rng(options.Seed);
    // One publisher for four packages, within limits: 10 packages would give 2 and are raised to
    // 4, and 10,000 give 2500.
    const auto publisherCount = static_cast<std::size_t>(std::clamp(options.Packages / 4, 4, 2500));
    std::set<std::string> takenPublishers;
    std::vector<std::string> publishers;
    for (std::size_t i = 0; i < publisherCount; ++i) {
        publishers.push_back(Unique(takenPublishers, Capitalized(Word(rng, 2, 3))));
    }
    std::set<std::string> takenTags;
    std::vector<std::string> tags;
    // Three tags for five packages, but no fewer than 20: 10 packages would give 6 and get 20, and
    // 10,000 give 6000.
    const auto tagCount = static_cast<std::size_t>(std::clamp(options.Packages * 3 / 5, 20, 6000));
    for (std::size_t i = 0; i < tagCount; ++i) {
        std::uniform_int_distribution<int> parts(1, 3);
        std::string tag = Word(rng, 1, 3);
        // The first word is already there, so a draw of 3 adds two more, as in "ka-lo-mi", and a
        // draw of 1 adds none.
        for (int p = parts(rng); p > 1; --p) {
            tag += "-" + Word(rng, 1, 2);
        }
        tags.push_back(Unique(takenTags, tag));
    }
    // A position in the list is its rank: the first publisher is drawn twice as often as the
    // second and three times as often as the third. Some packages therefore share publishers and
    // tags heavily, while the end of the list may go unused.
    const Zipf publisherDraw(publishers.size(), 1.0);
    const Zipf tagDraw(tags.size(), 1.0);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> tagsPerPackage(0, 10);
    std::uniform_int_distribution<int> wordsPerName(1, 4);
    std::uniform_int_distribution<int> major(0, 12);
    std::uniform_int_distribution<int> step(1, 3);

    Catalog catalog;
    std::set<std::string> takenIds;
    for (int i = 0; i < options.Packages; ++i) {
        FixturePackage package;
        package.RowId = i + 1;
        package.Publisher = publishers[publisherDraw(rng)];
        std::string product = Capitalized(Word(rng, 1, 3));
        // About a fifth of the products get a second part, so some ids have three parts and
        // ManifestPath makes one more folder for them.
        if (unit(rng) < 0.2) {
            product += "." + Capitalized(Word(rng, 1, 2));
        }
        std::string id = package.Publisher + "." + product;
        // Compares in lower case, so no two ids differ by case alone; a clash is numbered from 2,
        // as in "Kalo.Mi2". WriteSchema1 needs the ids distinct to keep its rowids in step with
        // the packages.
        for (int n = 2; !takenIds.insert(ToLower(id)).second; ++n) {
            id = package.Publisher + "." + product + std::to_string(n);
        }
        package.Id = id;
        // Names of one to four words are not checked for repeats, so two packages may share one;
        // the same holds for monikers.
        for (int w = wordsPerName(rng); w > 0; --w) {
            package.Name += (package.Name.empty() ? "" : " ") + MixedCase(rng, Word(rng, 1, 3));
        }
        if (unit(rng) < 0.3) {
            package.Moniker = ToLower(Word(rng, 1, 2));
        }
        std::set<std::string> own;
        for (int t = tagsPerPackage(rng); t > 0; --t) {
            const std::string& tag = tags[tagDraw(rng)];
            // A tag drawn again is dropped, so a package may end with fewer tags than were asked
            // for. A repeat would break the primary key of the tag maps.
            if (own.insert(tag).second) {
                package.Tags.push_back(tag);
            }
        }
        if (unit(rng) < 0.15) {
            package.Commands.push_back(ToLower(Word(rng, 1, 2)));
            // The ending "ctl" keeps the second command different from the first, because no
            // syllable ends that way. The command maps take a pair once.
            if (unit(rng) < 0.3) {
                package.Commands.push_back(ToLower(Word(rng, 1, 2)) + "ctl");
            }
        }
        // One to forty versions, most packages few: about 4.5 on average.
        const int versions = 1 + static_cast<int>(39 * std::pow(unit(rng), 9));
        int a = major(rng);
        int b = 0;
        int c = 0;
        // Versions are stored oldest first, each higher than the one before, so back() is the
        // latest. From 3.0.0, the steps 2, 3 and 1 give 3.1.0, 3.1.1 and 4.0.0.
        for (int v = 0; v < versions; ++v) {
            package.Versions.push_back(std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c));
            const int what = step(rng);
            if (what == 1) {
                ++a;
                b = 0;
                c = 0;
            } else if (what == 2) {
                ++b;
                c = 0;
            } else {
                ++c;
            }
        }
        package.LatestIsNull = i % 97 == 96;
        package.HashAsBlob = i % 2 == 0;
        package.HashIsNull = i % 89 == 88;
        // The flags follow the position: the hash is first missing at RowId 89 and the latest
        // version at RowId 97. A catalogue of fewer than 89 packages therefore has neither case.
        catalog.packages_.push_back(std::move(package));
    }
    // The digest is taken once the package is complete. VersionData does not read HashHex, so
    // there is no circle, and VersionDataPath can be used from here on.
    for (auto& package : catalog.packages_) {
        package.HashHex = Sha256Hex(catalog.VersionData(package));
    }
    return catalog;
}

// Needs the HashHex that Generate fills in. As part of the digest is in the path, version data
// with other content normally gets another path.
std::string Catalog::VersionDataPath(const FixturePackage& package) {
    return "packages/" + package.Id + "/" + package.HashHex.substr(0, 8) + "/versionData.mszyml";
}

// Each part of the id between dots becomes a folder: "Kalo.Mi" at 1.0.0 gives
// manifests/k/Kalo/Mi/1.0.0/Kalo.Mi.yaml. The folder after "manifests" is the id's first character
// in lower case.
std::string Catalog::ManifestPath(const FixturePackage& package, const std::string& version) {
    const std::string lower = ToLower(package.Id.substr(0, 1));
    std::string path = "manifests/" + lower;
    std::size_t start = 0;
    for (std::size_t dot = package.Id.find('.');; dot = package.Id.find('.', start)) {
        path += "/" + package.Id.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The part after the last dot has no dot behind it, so it is added first and the loop ends
        // here; an id without dots gives a single folder.
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return path + "/" + version + "/" + package.Id + ".yaml";
}

// The exact bytes matter: VersionData and WriteSchema1 store their digest, and ServedFiles hands
// out the same text. The result must depend on the package and version alone, without a time or a
// random value.
std::string Catalog::ManifestYaml(const FixturePackage& package, const std::string& version) const {
    std::string yaml = "# Generated fixture manifest\n";
    yaml += "PackageIdentifier: " + package.Id + "\n";
    yaml += "PackageVersion: " + YamlQuoted(version) + "\n";
    yaml += "PackageLocale: en-US\n";
    yaml += "Publisher: " + YamlQuoted(package.Publisher) + "\n";
    yaml += "PackageName: " + YamlQuoted(package.Name) + "\n";
    yaml += "License: Proprietary\n";
    yaml += "ShortDescription: " + YamlQuoted(package.Name + " by " + package.Publisher) + "\n";
    if (package.Moniker) {
        yaml += "Moniker: " + *package.Moniker + "\n";
    }
    if (!package.Tags.empty()) {
        yaml += "Tags:\n";
        for (const auto& tag : package.Tags) {
            yaml += "- " + tag + "\n";
        }
    }
    if (!package.Commands.empty()) {
        yaml += "Commands:\n";
        for (const auto& command : package.Commands) {
            yaml += "- " + command + "\n";
        }
    }
    yaml += "Installers:\n";
    yaml += "- Architecture: x64\n";
    yaml += "  InstallerType: exe\n";
    yaml += "  InstallerUrl: https://downloads.example.invalid/" + package.Id + "/" + version + "/setup.exe\n";
    // The digest is of the text "id@version", which gives each version a stable value without an
    // installer's bytes. It is written in capitals, unlike the other digests here.
    std::string digest = Sha256Hex(package.Id + "@" + version);
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; });
    yaml += "  InstallerSha256: " + digest + "\n";
    yaml += "ManifestType: singleton\n";
    yaml += "ManifestVersion: 1.10.0\n";
    return yaml;
}

std::string Catalog::VersionData(const FixturePackage& package) const {
    std::string yaml = "sV: 1.0\nvD:\n";
    // Walks backwards, so the newest version comes first although the package stores the oldest
    // first. Each entry joins a manifest's path with the digest of the text served at that path.
    for (auto version = package.Versions.rbegin(); version != package.Versions.rend(); ++version) {
        yaml += "- v: " + YamlQuoted(*version) + "\n";
        yaml += "  rP: " + ManifestPath(package, *version) + "\n";
        yaml += "  s256H: " + Sha256Hex(ManifestYaml(package, *version)) + "\n";
        if (package.RowId % 3 == 0) {
            yaml += "  aMiV: " + YamlQuoted(*version) + "\n";
            yaml += "  aMaV: " + YamlQuoted(*version + ".9") + "\n";
        }
    }
    return MakeMszyml(yaml);
}

// Builds each text anew instead of storing it; the version data comes out as it did when Generate
// took its digest. Keys are relative paths without a leading slash.
std::map<std::string, std::string> Catalog::ServedFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& package : packages_) {
        files.emplace(VersionDataPath(package), VersionData(package));
        for (const auto& version : package.Versions) {
            files.emplace(ManifestPath(package, version), ManifestYaml(package, version));
        }
    }
    return files;
}

// Writes one row per package, keeping the RowId as its key. Tables come first so that statements
// can be prepared, then the rows, the indexes, the commit and the statistics. An existing file is
// replaced.
void Catalog::WriteSchema2(const std::filesystem::path& file) const {
    Db db(file);
    db.Exec("CREATE TABLE packages(rowid INTEGER PRIMARY KEY, id TEXT NOT NULL, name TEXT NOT NULL, moniker TEXT, "
            "latest_version TEXT, hash BLOB);"
            "CREATE TABLE tags2(rowid INTEGER PRIMARY KEY, tag TEXT NOT NULL UNIQUE);"
            "CREATE TABLE tags2_map(tag INTEGER NOT NULL, package INTEGER NOT NULL, PRIMARY KEY(tag, package)) "
            "WITHOUT ROWID;"
            "CREATE TABLE commands2(rowid INTEGER PRIMARY KEY, command TEXT NOT NULL UNIQUE);"
            "CREATE TABLE commands2_map(command INTEGER NOT NULL, package INTEGER NOT NULL, "
            "PRIMARY KEY(command, package)) WITHOUT ROWID;"
            "CREATE TABLE pfns2(package INTEGER NOT NULL, pfn TEXT NOT NULL);"
            "CREATE TABLE upgradecodes2(package INTEGER NOT NULL, upgradecode TEXT NOT NULL);"
            "CREATE TABLE productcodes2(package INTEGER NOT NULL, productcode TEXT NOT NULL);"
            "CREATE TABLE norm_names2(package INTEGER NOT NULL, norm_name TEXT NOT NULL);"
            "CREATE TABLE norm_publishers2(package INTEGER NOT NULL, norm_publisher TEXT NOT NULL);");
    auto packages = db.Prepare("INSERT INTO packages(rowid, id, name, moniker, latest_version, hash) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ValueTable tags(db, "tags2", "tag");
    ValueTable commands(db, "commands2", "command");
    auto tagMap = db.Prepare("INSERT INTO tags2_map(tag, package) VALUES (?1, ?2)");
    auto commandMap = db.Prepare("INSERT INTO commands2_map(command, package) VALUES (?1, ?2)");
    auto pfns = db.Prepare("INSERT INTO pfns2(package, pfn) VALUES (?1, ?2)");
    auto upgrades = db.Prepare("INSERT INTO upgradecodes2(package, upgradecode) VALUES (?1, ?2)");
    auto products = db.Prepare("INSERT INTO productcodes2(package, productcode) VALUES (?1, ?2)");
    auto names = db.Prepare("INSERT INTO norm_names2(package, norm_name) VALUES (?1, ?2)");
    auto publishers = db.Prepare("INSERT INTO norm_publishers2(package, norm_publisher) VALUES (?1, ?2)");
    for (const auto& package : packages_) {
        packages->Int(1, package.RowId).Text(2, package.Id).Text(3, package.Name);
        package.Moniker ? packages->Text(4, *package.Moniker) : packages->Null(4);
        package.LatestIsNull ? packages->Null(5) : packages->Text(5, package.Versions.back());
        // Gives readers three forms of the hash: NULL, 32 raw bytes, or 64 hexadecimal characters.
        // NULL is tested first because the flags can meet: RowId 89 has both HashIsNull and
        // HashAsBlob set.
        if (package.HashIsNull) {
            packages->Null(6);
        } else if (package.HashAsBlob) {
            packages->Blob(6, HexToBytes(package.HashHex));
        } else {
            packages->Text(6, package.HashHex);
        }
        packages->Run();
        for (const auto& tag : package.Tags) {
            // Get may insert the tag on its own statement, which leaves the bindings of the map
            // statement untouched.
            tagMap->Int(1, tags.Get(tag)).Int(2, package.RowId).Run();
        }
        for (const auto& command : package.Commands) {
            commandMap->Int(1, commands.Get(command)).Int(2, package.RowId).Run();
        }
        if (HasPackageFamily(package)) {
            pfns->Int(1, package.RowId).Text(2, PackageFamily(package)).Run();
        }
        if (HasUpgradeCode(package)) {
            upgrades->Int(1, package.RowId).Text(2, UpgradeCode(package)).Run();
        }
        if (HasProductCode(package)) {
            products->Int(1, package.RowId).Text(2, ProductCode(package)).Run();
        }
        // Lower case without spaces, so "Kalo MI" becomes "kalomi". The publisher below needs
        // lowering alone, as Generate makes it from a single word.
        std::string normalized;
        for (const char c : ToLower(package.Name)) {
            if (c != ' ') {
                normalized += c;
            }
        }
        names->Int(1, package.RowId).Text(2, normalized).Run();
        publishers->Int(1, package.RowId).Text(2, ToLower(package.Publisher)).Run();
    }
    // Made after the rows, so SQLite builds each index once instead of updating it at every
    // insert.
    db.Exec("CREATE INDEX packages_id ON packages(id);"
            "CREATE INDEX tags2_map_package ON tags2_map(package);"
            "CREATE INDEX commands2_map_package ON commands2_map(package);"
            "CREATE INDEX pfns2_pfn ON pfns2(pfn);"
            "CREATE INDEX upgradecodes2_upgradecode ON upgradecodes2(upgradecode);"
            "CREATE INDEX productcodes2_productcode ON productcodes2(productcode);"
            "CREATE INDEX norm_names2_norm_name ON norm_names2(norm_name);"
            "CREATE INDEX norm_publishers2_package ON norm_publishers2(package, norm_publisher);");
    // Ends the transaction begun by the Db constructor, which has covered the tables, rows and
    // indexes.
    db.Commit();
    // Statistics, so the planner reads the small value tables first and the maps by their keys.
    db.Exec("ANALYZE");
}

// Writes one manifest row per version. Texts go to value tables and are referred to by rowid, and
// a manifest's path is stored as a chain of parts. The package's RowId lives on as the rowid of
// its id.
void Catalog::WriteSchema1(const std::filesystem::path& file) const {
    Db db(file);
    std::string create;
    // Table names are the column name plus "s", so "tag" gives "tags"; the ValueTable lines below
    // must use the same names.
    for (const char* value :
         {"id", "name", "moniker", "version", "channel", "tag", "command", "pfn", "upgradecode", "productcode"}) {
        create +=
            "CREATE TABLE " + std::string(value) + "s(rowid INTEGER PRIMARY KEY, " + value + " TEXT NOT NULL UNIQUE);";
    }
    // These values can belong to a manifest in any number, including none, so they get map tables.
    // The other five are columns of the manifest row itself.
    for (const char* value : {"tag", "command", "pfn", "upgradecode", "productcode"}) {
        create += "CREATE TABLE " + std::string(value) + "s_map(" + value +
                  " INTEGER NOT NULL, manifest INTEGER NOT NULL, PRIMARY KEY(" + value + ", manifest)) WITHOUT ROWID;";
    }
    create += "CREATE TABLE pathparts(rowid INTEGER PRIMARY KEY, parent INTEGER, pathpart TEXT NOT NULL);"
              "CREATE TABLE manifest(rowid INTEGER PRIMARY KEY, id INTEGER NOT NULL, name INTEGER NOT NULL, "
              "moniker INTEGER, version INTEGER NOT NULL, channel INTEGER NOT NULL, pathpart INTEGER, hash TEXT);";
    db.Exec(create);
    ValueTable ids(db, "ids", "id");
    ValueTable names(db, "names", "name");
    ValueTable monikers(db, "monikers", "moniker");
    ValueTable versions(db, "versions", "version");
    ValueTable channels(db, "channels", "channel");
    ValueTable tags(db, "tags", "tag");
    ValueTable commands(db, "commands", "command");
    ValueTable pfns(db, "pfns", "pfn");
    ValueTable upgrades(db, "upgradecodes", "upgradecode");
    ValueTable products(db, "productcodes", "productcode");
    auto tagMap = db.Prepare("INSERT INTO tags_map(tag, manifest) VALUES (?1, ?2)");
    auto commandMap = db.Prepare("INSERT INTO commands_map(command, manifest) VALUES (?1, ?2)");
    auto pfnMap = db.Prepare("INSERT INTO pfns_map(pfn, manifest) VALUES (?1, ?2)");
    auto upgradeMap = db.Prepare("INSERT INTO upgradecodes_map(upgradecode, manifest) VALUES (?1, ?2)");
    auto productMap = db.Prepare("INSERT INTO productcodes_map(productcode, manifest) VALUES (?1, ?2)");
    auto pathInsert = db.Prepare("INSERT INTO pathparts(parent, pathpart) VALUES (?1, ?2)");
    auto manifests = db.Prepare("INSERT INTO manifest(id, name, moniker, version, channel, pathpart, hash) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // Knows the path parts already stored, by parent row and text, so manifests share the rows of
    // their common folders.
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> pathNodes;
    // Stores a path part by part and gives the row of its last part. In an empty table,
    // manifests/k/Kalo/Mi/1.0.0/Kalo.Mi.yaml makes rows 1 to 6 and returns 6; the same package's
    // 1.0.1 reuses the first four and adds 7 and 8.
    const auto pathPart = [&](const std::string& path) {
        std::int64_t parent = 0;
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t slash = path.find('/', start);
            const std::string segment =
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            const auto key = std::make_pair(parent, segment);
            auto found = pathNodes.find(key);
            if (found == pathNodes.end()) {
                // Rowids start at 1, so 0 is free to mean "no parent" in the map, while the table
                // holds NULL there.
                parent == 0 ? pathInsert->Null(1) : pathInsert->Int(1, parent);
                found = pathNodes.emplace(key, pathInsert->Text(2, segment).Run()).first;
            }
            parent = found->second;
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        return parent;
    };
    // The channel column may not be NULL, so one shared row is made before the loop.
    const std::int64_t noChannel = channels.Get("");
    for (const auto& package : packages_) {
        const std::int64_t id = ids.Get(package.Id);
        // Holds because the table starts empty, the packages come in RowId order from 1, and their
        // ids are distinct. Both schemas then know a package by the same number.
        if (id != package.RowId) {
            throw std::logic_error("ids rowids must follow the packages");
        }
        for (std::size_t v = 0; v < package.Versions.size(); ++v) {
            const std::string& version = package.Versions[v];
            manifests->Int(1, id).Int(2, names.Get(package.Name));
            package.Moniker ? manifests->Int(3, monikers.Get(*package.Moniker)) : manifests->Null(3);
            manifests->Int(4, versions.Get(version));
            // The first package's oldest manifest names a channel that has no row.
            manifests->Int(5, package.RowId == 1 && v == 0 && package.Versions.size() > 1 ? 999999 : noChannel);
            manifests->Int(6, pathPart(ManifestPath(package, version)));
            // The package's flag blanks the hash of all its versions. Otherwise the digest is that
            // of the version's manifest, whereas WriteSchema2 stores the digest of the package's
            // version data.
            if (package.HashIsNull) {
                manifests->Null(7);
            } else {
                manifests->Text(7, Sha256Hex(ManifestYaml(package, version)));
            }
            // The map rows refer to this rowid, so the manifest must be written first. Tags,
            // commands and codes belong to the package and are mapped again for each of its
            // versions.
            const std::int64_t manifest = manifests->Run();
            for (const auto& tag : package.Tags) {
                tagMap->Int(1, tags.Get(tag)).Int(2, manifest).Run();
            }
            for (const auto& command : package.Commands) {
                commandMap->Int(1, commands.Get(command)).Int(2, manifest).Run();
            }
            if (HasPackageFamily(package)) {
                pfnMap->Int(1, pfns.Get(PackageFamily(package))).Int(2, manifest).Run();
            }
            if (HasUpgradeCode(package)) {
                upgradeMap->Int(1, upgrades.Get(UpgradeCode(package))).Int(2, manifest).Run();
            }
            if (HasProductCode(package)) {
                productMap->Int(1, products.Get(ProductCode(package))).Int(2, manifest).Run();
            }
        }
    }
    db.Exec("CREATE INDEX manifest_id ON manifest(id);"
            "CREATE INDEX tags_map_manifest ON tags_map(manifest);"
            "CREATE INDEX commands_map_manifest ON commands_map(manifest);"
            "CREATE INDEX pfns_map_manifest ON pfns_map(manifest);"
            "CREATE INDEX upgradecodes_map_manifest ON upgradecodes_map(manifest);"
            "CREATE INDEX productcodes_map_manifest ON productcodes_map(manifest);"
            "CREATE INDEX pathparts_parent ON pathparts(parent);");
    // Closes the transaction with the indexes in it, so the statistics that follow see the
    // finished tables.
    db.Commit();
    // Statistics, so the planner reads the small value tables first and the maps by their keys.
    db.Exec("ANALYZE");
}

// Types are given by extension. The default for xml is the application manifest's type, so the
// block map, also an xml file, needs an override by name.
std::string ContentTypes() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"db\" ContentType=\"application/octet-stream\"/>"
           "<Default Extension=\"cat\" ContentType=\"application/vnd.ms-pkiseccat\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-appx.manifest+xml\"/>"
           "<Override PartName=\"/AppxBlockMap.xml\" ContentType=\"application/vnd.ms-appx.blockmap+xml\"/>"
           "</Types>";
}

// Lists no files; the hash method alone is stated. The method goes in unescaped, so it must hold
// no quotes or markup.
std::string BlockMap(std::string_view hashMethod) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<BlockMap xmlns=\"http://schemas.microsoft.com/appx/2010/blockmap\" HashMethod=\"" +
           std::string(hashMethod) + "\"></BlockMap>";
}

// The publisher is escaped because a distinguished name may contain quotes or ampersands, which
// would break the attribute.
std::string PackageManifest(std::string_view publisher) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">"
           "<Identity Name=\"Microsoft.Winget.Source\" Version=\"2024.101.1.0\" Publisher=\"" +
           XmlEscaped(publisher) + "\" ProcessorArchitecture=\"neutral\"/></Package>";
}

// Packs the entries in the order given and returns the bytes of the finished archive, signed when
// there is a signer. A block map and a content types part are added where the caller has none, so
// a caller can put in its own. A name given twice raises, since libzip is not told to overwrite.
std::string PackArchive(const std::vector<std::pair<std::string, std::string>>& entries, const PackageSigner* signer) {
    const ScratchFolder folder;
    const auto file = folder.Path / "package.msix";
    int error = 0;
    zip_t* archive = zip_open(Lumapak::Platform::PathToUtf8(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create a ZIP archive");
    }
    std::vector<std::pair<std::string, std::string>> all = entries;
    const auto has = [&](std::string_view name) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; });
    };
    if (!has("AppxBlockMap.xml")) {
        all.emplace_back("AppxBlockMap.xml", BlockMap("http://www.w3.org/2001/04/xmlenc#sha256"));
    }
    if (!has("[Content_Types].xml")) {
        all.emplace_back("[Content_Types].xml", ContentTypes());
    }
    for (const auto& [name, bytes] : all) {
        // libzip neither copies nor frees this buffer and reads it as late as zip_close. The
        // strings in `all` must therefore stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source passes to the archive when it is added successfully; after a failure it is
            // still ours to free, and freeing null does nothing.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name);
        }
    }
    // The file is written here, so it can be read back after this and not before. A failed close
    // leaves the archive open, and discarding it releases it.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write the ZIP archive");
    }
    const std::string bytes = ReadAll(file);
    return signer != nullptr ? SignPackage(bytes, *signer) : bytes;
}

// Works through files, because osslsigncode takes paths; the tool must be on the PATH. The
// signer's own certificate goes first in the chain file, followed by the intermediates in their
// given order.
std::string SignPackage(std::string_view package, const PackageSigner& signer) {
    const ScratchFolder folder;
    const auto file = folder.Path / "package.msix";
    WriteAll(file, package);
    std::string chain = ReadAll(signer.Certificate);
    for (const auto& intermediate : signer.Intermediates) {
        chain += ReadAll(intermediate);
    }
    const auto chainFile = folder.Path / "chain.pem";
    WriteAll(chainFile, chain);
    const auto signedFile = folder.Path / "signed.msix";
    RunLogged("osslsigncode sign -certs " + Quoted(chainFile) + " -key " + Quoted(signer.Key) + " -in " + Quoted(file) +
                  " -out " + Quoted(signedFile),
              folder.Path / "sign.log");
    // The result is in memory before the scratch folder and its files are removed.
    return ReadAll(signedFile);
}

std::string PackSourcePackage(const std::filesystem::path& indexDb, const PackageSigner* signer,
                              const std::optional<std::string>& manifestPublisher) {
    // A publisher passed in wins, then the signer's, then a fixed name for unsigned packages.
    // Passing one lets a test build a manifest whose publisher differs from the signer's.
    const std::string publisher = manifestPublisher ? *manifestPublisher : signer ? signer->Publisher : "CN=Unsigned";
    return PackArchive({{"AppxManifest.xml", PackageManifest(publisher)}, {"Public/index.db", ReadAll(indexDb)}},
                       signer);
}

// Opens the archive straight from the caller's bytes without copying them. A missing entry raises,
// while an empty one gives an empty string.
std::string ReadEntry(std::string_view package, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        // Once opened, the archive owns the source and zip_discard releases both; before that the
        // source has to be freed here.
        zip_source_free(source);
        throw std::runtime_error("cannot open the package");
    }
    std::string out;
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    char buffer[65536];
    // A missing entry leaves `file` null and skips the loop, so the archive is released below
    // before the exception is raised.
    for (zip_int64_t got = 0; file != nullptr && (got = zip_fread(file, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    const bool found = file != nullptr;
    if (file != nullptr) {
        zip_fclose(file);
    }
    // Discards instead of closing, because nothing was changed and there is nothing to write.
    zip_discard(archive);
    if (!found) {
        throw std::runtime_error("the package has no " + name);
    }
    return out;
}

// The answer is the tool's exit status: true for zero, false for anything else, including a tool
// that could not be started. Its output goes to a log that disappears with the scratch folder.
bool OsslsigncodeAccepts(std::string_view package, const std::filesystem::path& trustAnchors) {
    const ScratchFolder folder;
    const auto file = folder.Path / "package.msix";
    WriteAll(file, package);
    const auto log = folder.Path / "verify.log";
    return std::system(("osslsigncode verify -CAfile " + Quoted(trustAnchors) + " -in " + Quoted(file) + " >" +
                        Quoted(log) + " 2>&1")
                           .c_str()) == 0;
}

} // namespace VkzTest::IndexFixture
