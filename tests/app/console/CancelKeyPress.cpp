/*
 * Raises SIGINT in the test process itself; preparing does nothing.
 */
#include "CancelKeyPress.h"

#include <csignal>

namespace VkzTest {

void PrepareCancelKeyPress() {}

bool PressCancelKey() { return std::raise(SIGINT) == 0; }

} // namespace VkzTest
