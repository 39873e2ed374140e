#pragma once
// Descriptors 1 and 2 of this process on files of a test's own while the object lives (each
// system's half: StandardStreamsCapture.cpp, win32/StandardStreamsCapture.cpp), so what a program
// run in this process writes to its standard streams, through any layer, can be read back.

#include <filesystem>

namespace VkzTest {

class StandardStreamsCapture {
public:
    // Flushes the streams, then points descriptors 1 and 2 (and on Windows the standard handles)
    // at the two files, created empty. Raises std::runtime_error when the system refuses.
    StandardStreamsCapture(const std::filesystem::path& out, const std::filesystem::path& err);
    // Flushes what was written meanwhile and puts the streams back.
    ~StandardStreamsCapture();
    StandardStreamsCapture(const StandardStreamsCapture&) = delete;
    StandardStreamsCapture& operator=(const StandardStreamsCapture&) = delete;

private:
    int savedOut_ = -1;
    int savedErr_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

} // namespace VkzTest
