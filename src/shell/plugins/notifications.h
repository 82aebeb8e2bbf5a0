#pragma once
// Desktop notifications for the page: the permission query and request, and showing one.
// Permission is "granted" while the desktop's notification service is on the session bus, else
// "denied".
#include "shell/plugins/plugin.h"

namespace brindlex::shell {

Plugin notification_plugin();

}  // namespace brindlex::shell
