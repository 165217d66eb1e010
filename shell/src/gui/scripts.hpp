// The page-side scripts of the shell (shell/js/*.js), compiled in at build time.
#pragma once

#include <string_view>

namespace lumora::shell::scripts {

std::string_view bridge();  // defines window.__LUMORA__ and the drag-region handling
std::string_view dialog();  // the dialog plugin's page script (window.alert)

}  // namespace lumora::shell::scripts
