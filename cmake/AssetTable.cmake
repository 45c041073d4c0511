# zelmor_add_asset_table(<target> <function-name> <folder>)
#
# Embeds every file under <folder> into <target> as the framework's asset table: adds a
# generated source that defines `shell::AssetTable <function-name>()` (the name may be
# qualified, "ns::name"). The table is generated again whenever a file of the folder changes,
# is added or is removed. <target> must exist and link zelmor_shell.
function(zelmor_add_asset_table target function folder)
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "::" "_" stem "${function}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_assets.cpp")
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND asset_table "${folder}" "${function}" "${output}"
    DEPENDS asset_table ${inputs}
    COMMENT "Embedding the pages of ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  target_link_libraries(${target} PRIVATE zelmor_shell)
endfunction()
