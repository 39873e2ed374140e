// The exact JSON layer over a policy document of 1,000 rules, against the floor of Boost.JSON
// reading the same text into a value: the tree it builds and the duplicate-name scan alone.

#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyJsonInput.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <string>

namespace Model = Vestrel::Ilvane::Policy::Model;

namespace {

// Here each rule carries Constraints, and only the decision alternates. The text is built once, on
// the first call, and shared by the three benchmarks, so their throughputs refer to the same
// bytes.
const std::string& PolicyText() {
    static const std::string text = [] {
        std::string rules;
        for (int i = 0; i < 1000; ++i) {
            if (i > 0) {
                rules += ',';
            }
            // Doubled braces stand for single ones, so the four at the end close Constraints and
            // then the rule. For i = 3 the result is "rule-3", "Vendor.Tool3", a highest version
            // of 2.3.0 and Deny.
            rules += fmt::format(
                R"({{"Id":"rule-{0}","Enabled":true,"Priority":{0},"Decision":"{1}","Reason":"Rule number {0}",)"
                R"("Match":{{"Operations":["Install","Update"],"Managers":["Winget","Pip"],"SourceNames":["winget"],)"
                R"("PackageIdentifiers":{{"Exact":["Vendor.Tool{0}"],"Patterns":["Vendor.*"]}},)"
                R"("Version":{{"Range":{{"MinVersion":"1.0.0","MaxVersion":"2.{0}.0","IncludePrerelease":false}}}},)"
                R"("Scopes":["User","Machine"],"Architectures":["X64"],"ExecutionElevation":["Standard"],)"
                R"("Interactive":false}},"Constraints":{{"AllowInteractive":false,"AllowedCustomParameters":["--quiet"]}}}})",
                i, i % 2 == 0 ? "Allow" : "Deny");
        }
        // The rules are inserted as an argument, so fmt does not read their braces as
        // placeholders.
        return fmt::format(
            R"({{"PolicyFormatVersion":"1.0.0","Metadata":{{"Id":"bench","Publisher":"IT","Revision":)"
            R"(3,"PublishedAt":"2026-12-27T09:30:05+00:00"}},"Enforcement":{{"DefaultDecision":"Deny"}},)"
            R"("Rules":[{}]}})",
            rules);
    }();
    return text;
}

void BoostJsonParseFloor(benchmark::State& state) {
    boost::json::parse_options options;
    options.max_depth = 64;
    for (auto _ : state) {
        // The parsed value is a temporary that dies within the pass, so the time includes freeing
        // it as well as building it.
        benchmark::DoNotOptimize(boost::json::parse(PolicyText(), {}, options));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PolicyText().size()));
}
BENCHMARK(BoostJsonParseFloor)->Unit(benchmark::kMillisecond);

void ExactJsonTree(benchmark::State& state) {
    for (auto _ : state) {
        // As in the floor, the tree is destroyed within the pass, which keeps the two comparable.
        benchmark::DoNotOptimize(Model::ParseExactJson(PolicyText()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PolicyText().size()));
}
BENCHMARK(ExactJsonTree)->Unit(benchmark::kMillisecond);

// No object in the text repeats a name, though the same names recur from rule to rule in separate
// objects. The scan therefore finds no duplicate to stop at and has to keep the objects apart.
void DuplicateNameScan(benchmark::State& state) {
    for (auto _ : state) {
        Model::PolicyJsonInput::RejectDuplicatePropertyNames(PolicyText());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PolicyText().size()));
}
BENCHMARK(DuplicateNameScan)->Unit(benchmark::kMillisecond);

} // namespace
