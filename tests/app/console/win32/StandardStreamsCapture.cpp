#include "StandardStreamsCapture.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace VkzTest {

namespace {

// The C runtime's descriptors and the system's standard handles point at the same files, so
// writes through either land in the capture, as the program's own redirect expects.
void PointStandardHandles() {
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
}

} // namespace

StandardStreamsCapture::StandardStreamsCapture(const std::filesystem::path& out, const std::filesystem::path& err) {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = _dup(1);
    savedErr_ = _dup(2);
    constexpr int flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
    outFd_ = _wopen(out.c_str(), flags, _S_IREAD | _S_IWRITE);
    errFd_ = _wopen(err.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (savedOut_ < 0 || savedErr_ < 0 || outFd_ < 0 || errFd_ < 0 || _dup2(outFd_, 1) != 0 || _dup2(errFd_, 2) != 0) {
        throw std::runtime_error("cannot capture the standard streams");
    }
    PointStandardHandles();
}

StandardStreamsCapture::~StandardStreamsCapture() {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(savedOut_, 1);
    _dup2(savedErr_, 2);
    PointStandardHandles();
    for (const int fd : {savedOut_, savedErr_, outFd_, errFd_}) {
        _close(fd);
    }
}

} // namespace VkzTest
