#pragma once
// Kills a child of the test at once, as SIGKILL does; on Windows it ends with 128 + 9 as well, the
// code a kill gives there. For a ForkedChild's Pid() before its Wait (which keeps the id from
// being reused); nothing for a pid of 0 or less (a Windows stand-in's earlier child).

namespace VkzTest {

void KillChild(int pid);

} // namespace VkzTest
