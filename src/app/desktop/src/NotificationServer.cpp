/*
 * Supplies the session-bus server wherever the program asks for a notification server.
 */
#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

namespace VKZ::UpdateManager {

std::shared_ptr<INotificationServer> MakeNotificationServer() { return MakeSessionBusNotificationServer(); }

} // namespace VKZ::UpdateManager
