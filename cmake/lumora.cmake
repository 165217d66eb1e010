# Shared build helpers.

# Kernels per instruction set live in files named *_avx.cpp, *_avx2.cpp, *_avx512.cpp; only those
# files get the matching target flags, so no vector instruction leaks into portable code.
function(lumora_kernel_flags)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx2;-mbmi;-mbmi2;-mpopcnt;-mlzcnt")
    elseif(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi;-mbmi2;-mpopcnt;-mlzcnt")
    elseif(src MATCHES "_avx\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx;-mpopcnt")
    endif()
  endforeach()
endfunction()

# One GoogleTest program per test source; ctest label from the argument (unit, per_kernel, ...).
function(lumora_gtest name src label)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT 900)
endfunction()
