# lumora_embed_assets(TARGET <name> DIR <dir> DEPENDS <deps...>)
# Packs every file under DIR into a static library <name> that provides
# `const lumora::shell::AssetTable& lumora::shell::embedded_assets()`. The table is regenerated
# when a DEPENDS entry (files or a build stamp) or the packer changes. The target's property
# LUMORA_ASSET_SNAPSHOT names a copy of exactly the files that were packed.
function(lumora_embed_assets)
  cmake_parse_arguments(A "" "TARGET;DIR" "DEPENDS" ${ARGN})
  if(NOT A_TARGET OR NOT A_DIR)
    message(FATAL_ERROR "lumora_embed_assets needs TARGET and DIR")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}_table.cpp)
  # The exact files packed, kept beside the table: DIR may be rewritten by another build later.
  set(snapshot ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}_files)
  add_custom_command(
    OUTPUT ${out}
    COMMAND lumora-pack-assets ${A_DIR} ${out} ${snapshot}
    DEPENDS lumora-pack-assets ${A_DEPENDS}
    COMMENT "Packing the assets of ${A_DIR}"
    VERBATIM)
  add_library(${A_TARGET} STATIC ${out})
  target_link_libraries(${A_TARGET} PUBLIC lumora_shell_core)
  set_target_properties(${A_TARGET} PROPERTIES LUMORA_ASSET_SNAPSHOT ${snapshot})
endfunction()
