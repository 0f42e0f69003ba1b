#pragma once
// Tells the service manager how the host is doing (sd_notify): ready once every
// line listens, stopping once a stop has been asked for. Outside a service
// (NOTIFY_SOCKET unset) each call does nothing.

#include <string>

namespace nebhost {

// `status`: one line for `systemctl status`.
void notifyReady(const std::string& status);
void notifyStopping();

}  // namespace nebhost
