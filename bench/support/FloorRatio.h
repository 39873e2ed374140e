#pragma once
// A benchmark's own run and its floor, summed over the iterations and reported as the floor's mean
// time and the ratio of the two: how every benchmark here states its distance from its floor.

#include <benchmark/benchmark.h>

#include <string>

namespace VkzBench {

class FloorRatio {
public:
    // One iteration's times, in seconds.
    void Add(double own, double floor) {
        own_ += own;
        floor_ += floor;
    }

    // Sets `floorName` (milliseconds, mean per iteration) and "ratio"; nothing when no floor ran.
    void Report(benchmark::State& state, const std::string& floorName = "floor_ms") const {
        if (floor_ <= 0) {
            return;
        }
        state.counters[floorName] = benchmark::Counter(floor_ * 1000, benchmark::Counter::kAvgIterations);
        state.counters["ratio"] = own_ / floor_;
    }

private:
    double own_ = 0;
    double floor_ = 0;
};

} // namespace VkzBench
