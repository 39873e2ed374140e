#include "WriterStandIn.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace VkzTest {

bool HoldAsWriter(const std::filesystem::path& file) {
    // Left open on purpose: the lock lives as long as the descriptor.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(fd, "partial", 7) == 7;
}

void EndAsKilled() {
    ::raise(SIGKILL);
    std::abort();
}

} // namespace VkzTest
