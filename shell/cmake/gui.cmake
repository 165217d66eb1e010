# The GTK part: builder, window, asset scheme, command bridge, plugins.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# The page-side scripts live in js/ and are compiled in as byte arrays; a change re-runs CMake.
set(SHELL_JS_FILES bridge.js dialog.js)
set(SHELL_JS_CPP ${CMAKE_CURRENT_BINARY_DIR}/shell_scripts.cpp)
set(js_body "// Generated from shell/js by CMake.\n#include \"scripts.hpp\"\nnamespace lumora::shell::scripts {\n")
foreach(f IN LISTS SHELL_JS_FILES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/js/${f})
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/js/${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  get_filename_component(name ${f} NAME_WE)
  string(APPEND js_body "static const char ${name}_bytes[] = {${hex} 0};\nstd::string_view ${name}() { return {${name}_bytes, sizeof ${name}_bytes - 1}; }\n")
endforeach()
string(APPEND js_body "}  // namespace lumora::shell::scripts\n")
file(CONFIGURE OUTPUT ${SHELL_JS_CPP} CONTENT "${js_body}" @ONLY)

add_library(lumora_shell STATIC
  src/builder.cpp src/bridge.cpp src/scheme.cpp src/plugins.cpp ${SHELL_JS_CPP})
target_include_directories(lumora_shell PUBLIC src PRIVATE src/gui)
target_link_libraries(lumora_shell PUBLIC lumora_shell_core PkgConfig::WEBKIT)

# A demo program on the shell alone: proves the bridge, the scheme and WebDriver without the app.
set(SHELL_DEMO_SITE ${CMAKE_CURRENT_SOURCE_DIR}/tests/demo_site)
file(GLOB_RECURSE SHELL_DEMO_FILES CONFIGURE_DEPENDS ${SHELL_DEMO_SITE}/*)
lumora_embed_assets(TARGET lumora_shell_demo_assets DIR ${SHELL_DEMO_SITE} DEPENDS ${SHELL_DEMO_FILES})
add_executable(lumora-shell-demo tests/demo_app.cpp)
target_link_libraries(lumora-shell-demo PRIVATE lumora_shell lumora_shell_demo_assets)
