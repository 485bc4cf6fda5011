# Optimisation of the test files themselves (see quenlor_test).
set(QUENLOR_TEST_OPTIMIZE -O1)

# Tests share one precompiled header of GoogleTest, GoogleMock and the heavy
# standard headers: compiled once, reused by every test target.
function(quenlor_test_pch_target)
  if(TARGET quenlor_test_pch OR NOT QUENLOR_PCH)
    return()
  endif()
  add_library(quenlor_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch_anchor.cpp)
  target_link_libraries(quenlor_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(quenlor_test_pch PRIVATE QUENLOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(quenlor_test_pch PRIVATE ${QUENLOR_TEST_OPTIMIZE})
  target_precompile_headers(quenlor_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <cmath> <cstdint> <functional> <map> <memory> <optional>
    <set> <sstream> <string> <string_view> <unordered_map> <variant> <vector>)
endfunction()

# quenlor_test(NAME SOURCES... LIBS ... [LOCK NAME]): one GoogleTest executable
# registered with CTest. Tests sharing a LOCK never run at the same time.
function(quenlor_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Tests build in unity batches like the libraries: a helper in a test
  # file's anonymous namespace must not share its name with one in another
  # file of the same target (shared helpers go in the folder's header).
  # The code under test is the libraries', built with the build type's full
  # optimisation; the test files themselves (mostly GoogleTest's expanded
  # macros) are optimised lightly, which halves what they cost to compile.
  target_compile_options(${name} PRIVATE ${QUENLOR_TEST_OPTIMIZE})
  if(QUENLOR_PCH)
    quenlor_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM quenlor_test_pch)
  endif()
  # Shared test helpers: #include "support/....h".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QUENLOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # No test reads the user's own symbol index (~/.quenlor): by default the
  # index file is one that does not exist, so reference tables start empty.
  # (One value per property: gtest_discover_tests splits list values.)
  set(lock_property)
  if(ARG_LOCK)
    set(lock_property RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES
    ENVIRONMENT "QUENLOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "QUENLOR_SYMBOL_INDEX_FILE=set:${PROJECT_BINARY_DIR}/tests/no-symbol-index.json"
    ${lock_property})
endfunction()

# quenlor_bench(NAME SOURCES... LIBS ...): one Google Benchmark executable.
function(quenlor_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Shared benchmark fixtures live in bench/support.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# quenlor_script_allocator(TARGET): the program allocates with jemalloc. An
# optimisation's workers each allocate and free a hundred blocks or so of
# the same sizes for every combination they run, and glibc's allocator keeps
# only seven freed blocks of a size for its thread: the rest go through its
# shared bins, and every block above 1 KiB does. jemalloc keeps a thread's
# freed blocks of all sizes to hand (measured on the 800-combination grid of
# bench_optimize: 4 % faster on one worker and 6 % on eight, and on the
# 10,000-combination grid 10 % and 6 %, at a third more peak memory). Without
# the library (sanitizer builds) the program keeps glibc's.
function(quenlor_script_allocator target)
  if(QUENLOR_JEMALLOC)
    target_link_libraries(${target} PRIVATE ${QUENLOR_JEMALLOC})
  endif()
endfunction()

# quenlor_add_area_folders(): add_subdirectory for every folder below the
# current one (up to three levels) that has a CMakeLists.txt of its own and
# is not already inside such a folder, in path order. Lets a new area's tests
# or benchmarks join by having a folder, without a shared list to edit.
function(quenlor_add_area_folders)
  file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt
       ${CMAKE_CURRENT_SOURCE_DIR}/*/*/CMakeLists.txt
       ${CMAKE_CURRENT_SOURCE_DIR}/*/*/*/CMakeLists.txt)
  list(SORT lists)
  set(added "")
  foreach(list_file ${lists})
    get_filename_component(folder ${list_file} DIRECTORY)
    set(nested FALSE)
    foreach(outer ${added})
      string(FIND "${folder}/" "${outer}/" at)
      if(at EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(NOT nested)
      add_subdirectory(${folder})
      list(APPEND added ${folder})
    endif()
  endforeach()
endfunction()

# quenlor_tsan_defaults(): at the end of the top-level CMakeLists of a
# ThreadSanitizer build, adds the sanitizer's default options (the
# suppression file) to every executable defined so far.
function(quenlor_tsan_defaults)
  set(QUENLOR_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tsan.supp)
  set(source ${PROJECT_BINARY_DIR}/tsan_defaults.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tsan_defaults.cpp.in ${source} @ONLY)
  quenlor_tsan_defaults_in(${PROJECT_SOURCE_DIR} ${source})
endfunction()

function(quenlor_tsan_defaults_in dir source)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${source})
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder ${folders})
    quenlor_tsan_defaults_in(${folder} ${source})
  endforeach()
endfunction()
