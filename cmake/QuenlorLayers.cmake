# Layers of the engine: each library's headers are reachable only through an
# include root of its own, so a library (or program, test) sees the headers
# of exactly the libraries it links and an include that reaches upward fails
# to build. The roots are directories of symbolic links under
# ${PROJECT_BINARY_DIR}/include/<target>/, made at configure time; sources
# keep including "zir/<area>/<file>.h".
#
# quenlor_headers(TARGET DIR [FILES_ONLY])
#   Exposes src/<DIR> as "<DIR>/..." to TARGET and to everything that links
#   it. FILES_ONLY exposes the headers directly in src/<DIR> but not its
#   subfolders (src/zir/functions: the core without the families).
#
# quenlor_write_layers()
#   At the end of the top-level CMakeLists: writes every exposed library and
#   the libraries it links to ${PROJECT_BINARY_DIR}/layers.txt, which the
#   `layers` test (cmake/check_layers.cmake) checks for cycles.
function(quenlor_headers target dir)
  cmake_parse_arguments(ARG "FILES_ONLY" "" "" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(source ${PROJECT_SOURCE_DIR}/src/${dir})
  set(link ${root}/${dir})
  # Nothing here may write through a link into the sources: a link left
  # where a folder is now wanted (or a folder where a link is wanted) by an
  # earlier configure with another layout is removed first. Only links we
  # made live under the root, so removing never touches a source file.
  string(REPLACE "/" ";" parts ${dir})
  list(POP_BACK parts)
  set(folder ${root})
  file(MAKE_DIRECTORY ${folder})
  foreach(part ${parts})
    set(folder ${folder}/${part})
    if(IS_SYMLINK ${folder})
      file(REMOVE ${folder})
    endif()
    file(MAKE_DIRECTORY ${folder})
  endforeach()
  if(ARG_FILES_ONLY)
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
    file(MAKE_DIRECTORY ${link})
    file(GLOB headers CONFIGURE_DEPENDS ${source}/*.h)
    foreach(header ${headers})
      get_filename_component(name ${header} NAME)
      if(NOT IS_SYMLINK ${link}/${name})
        file(CREATE_LINK ${header} ${link}/${name} SYMBOLIC)
      endif()
    endforeach()
  else()
    if(IS_DIRECTORY ${link} AND NOT IS_SYMLINK ${link})
      file(REMOVE_RECURSE ${link})
    endif()
    if(NOT IS_SYMLINK ${link})
      file(CREATE_LINK ${source} ${link} SYMBOLIC)
    endif()
  endif()
  target_include_directories(${target} PUBLIC ${root})
  get_property(known GLOBAL PROPERTY QUENLOR_LAYERED_LIBRARIES)
  if(NOT target IN_LIST known)
    set_property(GLOBAL APPEND PROPERTY QUENLOR_LAYERED_LIBRARIES ${target})
  endif()
endfunction()

function(quenlor_write_layers)
  get_property(libraries GLOBAL PROPERTY QUENLOR_LAYERED_LIBRARIES)
  set(text "")
  foreach(library ${libraries})
    get_target_property(links ${library} LINK_LIBRARIES)
    set(deps "")
    if(links)
      foreach(dep ${links})
        if(dep IN_LIST libraries)
          list(APPEND deps ${dep})
        endif()
      endforeach()
    endif()
    string(JOIN " " deps_text ${deps})
    string(APPEND text "${library}: ${deps_text}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${text}")
  add_test(NAME layers
           COMMAND ${CMAKE_COMMAND} -DLAYERS=${PROJECT_BINARY_DIR}/layers.txt -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
endfunction()
