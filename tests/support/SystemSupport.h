#pragma once
// What TestSupport.cpp asks of each system's half (SystemSupport.cpp, win32/SystemSupport.cpp).

namespace VkzTest::Detail {

// The number of this process's next TempDir; a forked child's stand-in (Windows) counts on from
// where its parent's case started, so it meets the parent's folders under the same names.
int NextTempDirNumber();
// Whether this process is a test program run again to stand in for a forked child (Windows):
// its TempDirs are its parent's, neither emptied nor removed here.
bool IsForkedChildStandIn();

} // namespace VkzTest::Detail
