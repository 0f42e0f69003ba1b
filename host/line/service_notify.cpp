#include "line/service_notify.h"

#include <systemd/sd-daemon.h>

namespace nebhost {

void notifyReady(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

void notifyStopping() { sd_notify(0, "STOPPING=1\nSTATUS=stopping"); }

}  // namespace nebhost
