/*
 * Puts two files in place of descriptors 1 and 2 with dup2 and returns to the saved duplicates on
 * destruction. Each switch flushes first, since text still buffered would otherwise land on its
 * wrong side.
 */
#include "StandardStreamsCapture.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace VkzTest {

StandardStreamsCapture::StandardStreamsCapture(const std::filesystem::path& out, const std::filesystem::path& err) {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = ::dup(STDOUT_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    // O_CLOEXEC stays with outFd_ alone: dup2 gives descriptor 1 without it, so a child process
    // still inherits the capture.
    outFd_ = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    errFd_ = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (savedOut_ < 0 || savedErr_ < 0 || outFd_ < 0 || errFd_ < 0 || ::dup2(outFd_, STDOUT_FILENO) < 0 ||
        ::dup2(errFd_, STDERR_FILENO) < 0) {
        throw std::runtime_error("cannot capture the standard streams");
    }
}

StandardStreamsCapture::~StandardStreamsCapture() {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut_, STDOUT_FILENO);
    ::dup2(savedErr_, STDERR_FILENO);
    for (const int fd : {savedOut_, savedErr_, outFd_, errFd_}) {
        ::close(fd);
    }
}

} // namespace VkzTest
