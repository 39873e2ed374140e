#pragma once
// The process's peak resident memory (VmHWM), which the memory benchmarks compare before and after
// what they measure.

#include <fstream>
#include <string>

namespace VkzBench {

// Resets the process's peak resident size, so PeakMemoryMegabytes afterwards is the peak of what ran
// since (the reset needs the right to write /proc/self/clear_refs).
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size in MiB; 0 when the kernel does not tell.
inline double PeakMemoryMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

} // namespace VkzBench
