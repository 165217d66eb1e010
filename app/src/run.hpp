// Start-up of the desktop application: closed standard streams opened on /dev/null first, then
// plugins (file dialogs, opener with its link rule, global shortcut with no shortcuts), the
// managed AppState, the command dispatcher, an empty set-up hook, then the application context
// built on its own 8 MiB thread, then the window's event loop.
// Does not return: the process ends inside the event loop, or with exit code 101 and one line on
// standard error when start-up fails.
#pragma once

namespace lumora::app {

[[noreturn]] void run();

}  // namespace lumora::app
