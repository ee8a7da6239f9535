# tovix_embed_assets(<target> SYMBOL <ns::function> DIRS <dir>... [DEPENDS <file-or-target>...])
#
# Makes the static library <target>: every file under DIRS (paths relative to its folder, "/"-rooted), Brotli-
# compressed at build time into a generated table, returned by `const tovix::shell::AssetTable& <ns::function>()`,
# declared in the generated header "<target>.hpp". The folders are walked when the table is generated; files found
# at configure time and DEPENDS (e.g. the stamp of a UI build) decide when that happens.

set(TOVIX_ASSETS_GENERATOR_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../tools/embed_assets.cpp)

if(NOT TARGET tovix-embed-assets)
  add_executable(tovix-embed-assets ${TOVIX_ASSETS_GENERATOR_SOURCE})
  target_link_libraries(tovix-embed-assets PRIVATE tovix-shell PkgConfig::BROTLI)
endif()

function(tovix_embed_assets target)
  cmake_parse_arguments(ARG "" "SYMBOL" "DIRS;DEPENDS" ${ARGN})
  if(NOT ARG_SYMBOL OR NOT ARG_DIRS)
    message(FATAL_ERROR "tovix_embed_assets(${target}) needs SYMBOL and DIRS")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-generated)
  set(out_cpp ${out_dir}/${target}.cpp)
  set(out_hpp ${out_dir}/${target}.hpp)
  set(found)
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
    list(APPEND found ${files})
  endforeach()
  add_custom_command(
    OUTPUT ${out_cpp} ${out_hpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND tovix-embed-assets ${out_cpp} ${out_hpp} ${ARG_SYMBOL} ${ARG_DIRS}
    DEPENDS tovix-embed-assets ${found} ${ARG_DEPENDS}
    COMMENT "Embedding assets for ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC tovix-shell)
endfunction()
