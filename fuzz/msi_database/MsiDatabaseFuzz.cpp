// The MSI reader over a package that the fuzz input describes: the fake database layer of the
// tests answers each of the reader's queries with the rows, fields and failures the input decodes
// to. The reader may only fail as InvalidDataError, and must release every
// handle it opened.

#include "FuzzSupport.h"

#include "Installers/FakeMsiApi.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Installers/MsiDatabase.h"

#include <array>
#include <string>

using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Installers::MsiDatabase;
namespace MsiSummaryProperty = Lumapak::PackageEngine::Installers::MsiSummaryProperty;
using namespace VkzTest;

namespace {

// The queries the reader runs.
constexpr std::array<const char*, 7> kQueries = {
    "SELECT `Property`, `Value` FROM `Property`",
    "SELECT `LastSequence`, `Cabinet` FROM `Media` ORDER BY `DiskId`",
    "SELECT `Sequence`, `Attributes` FROM `File`",
    "SELECT `File` FROM `File`",
    "SELECT `Data` FROM `Icon` WHERE `Name` = ?",
    "SELECT `Icon_` FROM `Shortcut`",
    "SELECT `Name` FROM `Icon`",
};

// Results a step may give: success most often, then the failures the reader must cope with.
constexpr std::array<std::uint32_t, 6> kResults = {0, 0, 0, 1615, 1627, 259};

std::uint32_t Result(VkzFuzz::ByteReader& in) { return kResults[in.Below(kResults.size())]; }

FakeField Field(VkzFuzz::ByteReader& in) {
    switch (in.Below(6)) {
    case 0: return FakeNull{};
    case 1: return static_cast<std::int32_t>(in.U32());
    case 2: {
        const std::string bytes = in.Text();
        FakeStream stream{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        stream.FailsToRead = in.Byte() == 0xFF;
        return stream;
    }
    case 3: return FakeUnreadable{};
    default: return in.Text();
    }
}

std::vector<FakeRow> Rows(VkzFuzz::ByteReader& in) {
    std::vector<FakeRow> rows(in.Below(8));
    for (auto& row : rows) {
        row.resize(in.Below(4));
        for (auto& field : row) {
            field = Field(in);
        }
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    FakeMsiApi api;
    api.OpenResult = in.Below(16) == 0 ? 1627 : 0;
    const bool withIcon = in.Bool();
    api.Summary.OpenResult = Result(in);
    if (in.Bool()) {
        api.Summary.Strings[MsiSummaryProperty::Template] = in.Text();
    }
    if (in.Bool()) {
        api.Summary.Integers[MsiSummaryProperty::WordCount] = static_cast<std::int32_t>(in.U32());
    }
    for (const char* text : kQueries) {
        if (in.Below(8) == 0) {
            continue; // a table the package lacks
        }
        FakeQuery query;
        query.OpenResult = Result(in);
        query.ExecuteResult = Result(in);
        query.Rows = Rows(in);
        for (std::size_t n = in.Below(3); n > 0; --n) {
            const std::string name = in.Text(16);
            query.RowsByParameter[name] = Rows(in);
        }
        if (in.Below(4) == 0) {
            query.FailingFetch = in.Below(8);
        }
        api.Queries[text] = std::move(query);
    }

    try {
        const auto info = MsiDatabase::Read(api, "fuzz.msi", withIcon);
        VKZ_FUZZ_CHECK(withIcon || !info.Icon, "an icon that was not asked for");
    } catch (const InvalidDataError&) {
    }
    VKZ_FUZZ_CHECK(api.Observed->OpenHandles == 0, "a database handle left open");
    return 0;
}
