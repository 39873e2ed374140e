// Linux: the grandchild is a fork, so it keeps the stand-in's process group and output pipes.
#include "Grandchild.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace Standin {

void StartGrandchild() {
    const std::int64_t parent = ::getpid();
    if (::fork() == 0) {
        RunGrandchild(parent);
    }
}

void WaitForEndOf(std::int64_t pid) {
    for (;;) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        if (!in || !std::getline(in, stat)) {
            return;
        }
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
            stat[close + 2] == 'X') {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Standin
