// Reading and validating a policy document of 1,000 rules under the strict broker context, against
// the floor of Boost.JSON reading the same text into a value, and the steps in between: the exact
// tree alone, and the binding without the semantic checks.

#include "Vestrel/Ilvane/Policy/Api/BrokerSerializerContexts.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyBindings.h"
#include "Vestrel/Ilvane/Policy/Model/PolicySerializer.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <string>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;

namespace {

// Built on the first call and kept for the life of the process; later calls only hand out the
// reference.
const std::string& PolicyText() {
    static const std::string text = [] {
        std::string rules;
        for (int i = 0; i < 1000; ++i) {
            // The comma goes before each rule but the first, so the array has no trailing comma.
            if (i > 0) {
                rules += ',';
            }
            // Even rules allow and carry Constraints, odd ones deny and have none: rule 6 is an
            // Allow with Constraints, rule 7 a Deny without.
            const bool allow = i % 2 == 0;
            // Doubled braces come out as single ones. For i = 7 this gives "rule-7", priority 7
            // and a highest version of 2.7.0. The constraints come in as an argument, which fmt
            // does not scan for placeholders, so their braces are written singly.
            rules += fmt::format(
                R"({{"Id":"rule-{0}","Enabled":true,"Priority":{0},"Decision":"{1}","Reason":"Rule number {0}",)"
                R"("Match":{{"Operations":["Install","Update"],"Managers":["Winget"],"SourceNames":["winget"],)"
                R"("PackageIdentifiers":{{"Exact":["Vendor.Tool{0}","Vendor.Other{0}"]}},)"
                R"("Version":{{"Range":{{"MinVersion":"1.0.0","MaxVersion":"2.{0}.0","IncludePrerelease":false}}}},)"
                R"("Scopes":["User","Machine"],"Architectures":["X64"],"ExecutionElevation":["Standard"],)"
                R"("Interactive":false}}{2}}})",
                i, allow ? "Allow" : "Deny",
                allow ? R"(,"Constraints":{"AllowInteractive":false,"AllowedCustomParameters":["--quiet"]})" : "");
        }
        // The joined rules are an argument too, so their braces pass through unchanged.
        return fmt::format(
            R"({{"PolicyFormatVersion":"1.0.0","Metadata":{{"Id":"bench","Publisher":"IT","Revision":)"
            R"(3,"PublishedAt":"2026-12-27T09:30:05+00:00"}},"Enforcement":{{"DefaultDecision":"Deny"}},)"
            R"("Rules":[{}]}})",
            rules);
    }();
    return text;
}

// Call this after the timed loop, when the iteration count is final; 10 iterations count as 10
// times the text's size.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PolicyText().size()));
}

void BoostJsonParseFloor(benchmark::State& state) {
    boost::json::parse_options options;
    // The text nests six levels deep (document, Rules, rule, Match, Version, Range), so this limit
    // is not reached.
    options.max_depth = 64;
    for (auto _ : state) {
        benchmark::DoNotOptimize(boost::json::parse(PolicyText(), {}, options));
    }
    SetBytes(state);
}
BENCHMARK(BoostJsonParseFloor)->Unit(benchmark::kMillisecond);

void ExactTreeOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Model::ParseExactJson(PolicyText()));
    }
    SetBytes(state);
}
BENCHMARK(ExactTreeOnly)->Unit(benchmark::kMillisecond);

// Subtract ExactTreeOnly from this to see what binding to the model adds; subtract this from
// StrictReadAndValidate to see what the semantic checks cost.
void StrictReadWithoutChecks(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Model::ReadExact<Model::PolicyDocument>(PolicyText(), Api::BrokerPolicyStrictSerializerContext));
    }
    SetBytes(state);
}
BENCHMARK(StrictReadWithoutChecks)->Unit(benchmark::kMillisecond);

void StrictReadAndValidate(benchmark::State& state) {
    for (auto _ : state) {
        // The document is read again on each pass, so Validate meets a freshly bound one every
        // time.
        auto document = Model::ReadExact<Model::PolicyDocument>(PolicyText(), Api::BrokerPolicyStrictSerializerContext);
        Model::PolicySerializer::Validate(document);
        benchmark::DoNotOptimize(document);
    }
    SetBytes(state);
}
BENCHMARK(StrictReadAndValidate)->Unit(benchmark::kMillisecond);

} // namespace
