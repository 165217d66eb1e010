// The application's command handler: every call of the page that is not addressed to a plugin
// comes here, on the window thread. The six command names are matched as whole texts, byte for
// byte. The four short commands read their arguments, run and answer before this returns; the two
// long ones are moved whole into a task on the shell's runtime, which reads the arguments and
// answers. A call with any other name is released unanswered and false is returned, so the shell
// rejects it with its not-found text. Holds no state of its own; safe to call any number of times.
#pragma once

#include "call.hpp"

namespace lumora::app {

bool dispatch_command(shell::Call call);

}  // namespace lumora::app
