# zoka_add_plugin_bundle(NAME <name> PRODUCT <library> [OUTPUT_DIRECTORY <dir>])
# Builds the plug-in bundle <dir>/<name>.vst3/Contents/<arch>-linux/<name>.so
# from a product library (which defines registerPluginProduct) and the VST 3
# and VST 2 host adapters. Only the host entry points are exported.
function(zoka_add_plugin_bundle)
  cmake_parse_arguments(ARG "" "NAME;PRODUCT;OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  set(target ${ARG_NAME}_vst3)
  set(bundle ${ARG_OUTPUT_DIRECTORY}/${ARG_NAME}.vst3)
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/shell/vst3/ModuleEntry.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_PRODUCT} zoka_shell_vst3 zoka_shell_vst2)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${ARG_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin-exports.map)
  # Resident once loaded: VST 2 scanners unload the library without a
  # module exit, while Qt keeps pointers into it.
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin-exports.map -Wl,-z,nodelete)
  if(NOT ZOKA_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  # Loading cost: relative relocations packed (a few kilobytes to read
  # instead of tens of thousands of entries), libraries only where used.
  target_link_options(${target} PRIVATE -Wl,-O1 -Wl,--as-needed -Wl,-z,pack-relative-relocs)
  set_target_properties(${target} PROPERTIES ZOKA_BUNDLE_DIR ${bundle})
endfunction()
