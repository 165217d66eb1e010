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

# Closes a window as a window manager would; the end-to-end tests run without one.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(lumora-e2e-close-window tests/close_window.c)
target_link_libraries(lumora-e2e-close-window PRIVATE PkgConfig::X11)

# End-to-end tests: the real window under Xvfb, driven by WebKitWebDriver (tests/e2e/).
find_program(LUMORA_NODE node)
find_program(LUMORA_XVFB_RUN xvfb-run)
function(lumora_e2e_test name binary suite)
  add_test(NAME ${name}
    COMMAND ${LUMORA_XVFB_RUN} -a -s "-screen 0 1600x1600x24"
            ${LUMORA_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/run.mjs --binary ${binary} ${PROJECT_SOURCE_DIR}/tests/e2e/${suite})
  # 77: the program is not built; ctest shows the test as skipped, not passed.
  set_tests_properties(${name} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 900 RUN_SERIAL ON
    ENVIRONMENT LUMORA_E2E_CLOSE_WINDOW=$<TARGET_FILE:lumora-e2e-close-window>)
endfunction()
lumora_e2e_test(shell_e2e $<TARGET_FILE:lumora-shell-demo> shell.e2e.mjs)

# Tests that need targets of directories added after this one (app/, web/), which may themselves
# create targets in deferred calls: queue once more so this runs after those.
function(lumora_shell_deferred_tests_queue)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL lumora_shell_deferred_tests)
endfunction()
function(lumora_shell_deferred_tests)
  if(TARGET lumora)
    set(app_binary $<TARGET_FILE:lumora>)
  else()
    set(app_binary ${PROJECT_BINARY_DIR}/app/lumora)
  endif()
  lumora_e2e_test(app_e2e ${app_binary} app.e2e.mjs)
  lumora_e2e_test(page_e2e ${app_binary} page.e2e.mjs)
  if(TARGET lumora_assets)
    lumora_gtest(shell_web_assets_test ${PROJECT_SOURCE_DIR}/shell/tests/pack_assets_test.cpp unit
                 lumora_assets lumora_shell_core)
    get_target_property(packed lumora_assets LUMORA_ASSET_SNAPSHOT)
    target_compile_definitions(shell_web_assets_test PRIVATE LUMORA_ASSET_DIR="${packed}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL lumora_shell_deferred_tests_queue)

lumora_gtest(shell_builder_test tests/builder_test.cpp unit lumora_shell)

# The opener plugin's commands against a stand-in handler; no window needed.
lumora_gtest(shell_opener_test tests/opener_test.cpp unit lumora_shell)
target_include_directories(shell_opener_test PRIVATE ${PROJECT_SOURCE_DIR}/sdk/tests)
