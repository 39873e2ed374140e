// Normalising the names and publishers of 10,000 generated installed programs (every pattern
// family: versions, architectures, cultures, KB numbers, paths, brackets, legal-entity words) on
// one thread with the patterns compiled. Goal: both operations over all entries in at most 50 ms.
// The floor, in the same run: only the final step (drop what is neither letter nor digit, lower-case).

#include "Lumapak/Core/Text/Regex16.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Vestrel/Tamsel/Core/NameNormalization.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vestrel::Tamsel::Core::NameNormalization;
namespace Text = Lumapak::Core::Text;

struct Entry {
    std::string Name;
    std::string Publisher;
};

const std::vector<Entry>& Entries() {
    static const auto entries = [] {
        constexpr std::array words{"Acme",       "Contoso",    "Fabrikam",  "Northwind",  "Tailspin",
                                   "Wide World", "Datenfluss", "Überblick", "Zeitraffer", "Blue Yonder"};
        constexpr std::array products{"Studio", "Player", "Tools", "Runtime", "Editor", "Viewer", "Client", "Suite"};
        constexpr std::array tails{" 2.5.1",
                                   " x64",
                                   " (64-bit)",
                                   " en-US",
                                   " de-DE fr-FR",
                                   " Update (KB5012345)",
                                   " installed at C:\\Program Files\\Vendor\\app.exe",
                                   " [Beta]",
                                   " (Build 1234)",
                                   " Version 3.1 x86",
                                   " 32/64-bit Edition",
                                   " V2.0-beta",
                                   " (C:\\Tools\\bin)",
                                   " \"for all users\"",
                                   " - https://vendor.example",
                                   ""};
        constexpr std::array legal{" GmbH", ", Inc.", " Ltd", " Corporation", " S.A.", " AG & Co. KG", "", " LLC"};
        std::vector<Entry> generated;
        generated.reserve(10'000);
        for (std::size_t i = 0; i < 10'000; ++i) {
            const std::string vendor = words[i % words.size()];
            std::string name = vendor + " " + products[(i / 10) % products.size()] + tails[i % tails.size()];
            if (i % 7 == 0) {
                name += " " + std::to_string(i % 30) + "." + std::to_string(i % 11);
            }
            std::string publisher = vendor + legal[(i / 3) % legal.size()];
            if (i % 5 == 0) {
                publisher = "A.B.C. " + publisher + " 2024";
            }
            generated.push_back({std::move(name), std::move(publisher)});
        }
        return generated;
    }();
    return entries;
}

void BM_NormalizeNameAndPublisher(benchmark::State& bench) {
    const auto& entries = Entries();
    // The patterns are compiled before the timing starts.
    benchmark::DoNotOptimize(NameNormalization::NormalizeName("warm up"));
    for (auto _ : bench) {
        for (const auto& entry : entries) {
            benchmark::DoNotOptimize(NameNormalization::NormalizeName(entry.Name));
            benchmark::DoNotOptimize(NameNormalization::NormalizePublisher(entry.Publisher));
        }
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * entries.size()));
}
BENCHMARK(BM_NormalizeNameAndPublisher)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The final step alone over the same texts: the floor the full normalisation is measured against.
void BM_FinalStepOnly(benchmark::State& bench) {
    const auto& entries = Entries();
    static const Text::Regex16 nonLettersAndDigits(u"[^\\p{L}\\p{Nd}]", Text::RegexOptions::IgnoreCase);
    const auto finish = [](const std::string& utf8) {
        auto text = Text::ToUtf16(utf8);
        nonLettersAndDigits.ReplaceAll(text, u"");
        for (auto& unit : text) {
            unit = static_cast<char16_t>(Text::ToLowerInvariant(static_cast<char32_t>(unit)));
        }
        return Text::ToUtf8(text);
    };
    for (auto _ : bench) {
        for (const auto& entry : entries) {
            benchmark::DoNotOptimize(finish(entry.Name));
            benchmark::DoNotOptimize(finish(entry.Publisher));
        }
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * entries.size()));
}
BENCHMARK(BM_FinalStepOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
