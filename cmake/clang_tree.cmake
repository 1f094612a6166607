# What the clang tree (ZENTIS_FUZZ) adds once every target is known.
#
# libFuzzer's coverage (fuzzer-no-link) goes only into the code a fuzz target links, all the way
# down: the other programs and libraries (the scanner's engine, the disk screens, the programs'
# entries, the tests) are sanitized alike but neither compile nor run the coverage counters.
#
# One precompiled header of the standard headers (ZENTIS_STD_HEADERS) is shared by every target
# that compiles with the tree's common flags (two, with and without the coverage): no definitions
# or options of its own and none from what it links. A target with flags of its own (the
# terminal's curses macros, the adapters' program paths) parses the headers itself; the tests have
# their own precompiled header, GoogleTest's beside the standard headers.

set(zentis_no_coverage -fno-sanitize=fuzzer-no-link)

# zentis_targets_in() comes from cmake/include_folders.cmake.

# The targets `target` links, all the way down, in `out`. A package's imported target is visible
# only in the folder that found it and is passed over: the system's packages here (libclamav,
# libzip, zlib, vterm, GoogleTest, threads) add include folders at most, and clang refuses a
# precompiled header made with other flags rather than use it.
function(zentis_linked target out)
  get_target_property(todo ${target} LINK_LIBRARIES)
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND todo ${more})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# TRUE in `out` when `target` compiles C++ with the tree's common flags plus `extra` options.
function(zentis_has_common_flags target extra out)
  set(${out} FALSE PARENT_SCOPE)
  # A target starts with the options of the tree (add_compile_options); the tree's definitions
  # apply to it without being its own.
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_property(common DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  list(APPEND common ${extra})
  if(NOT "${options}" STREQUAL "${common}")
    return()
  endif()
  foreach(property COMPILE_DEFINITIONS PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(value ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  zentis_linked(${target} linked)
  foreach(lib IN LISTS linked)
    foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(value ${lib} ${property})
      if(value)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

zentis_targets_in(${CMAKE_SOURCE_DIR} zentis_all_targets)
set(zentis_compiled "")
foreach(target IN LISTS zentis_all_targets)
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    list(APPEND zentis_compiled ${target})
  endif()
endforeach()

set(zentis_covered ${ZENTIS_FUZZ_TARGETS})
foreach(target IN LISTS ZENTIS_FUZZ_TARGETS)
  zentis_linked(${target} linked)
  list(APPEND zentis_covered ${linked})
endforeach()
foreach(target IN LISTS zentis_compiled)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT target IN_LIST zentis_covered AND NOT "${zentis_no_coverage}" IN_LIST options)
    target_compile_options(${target} PRIVATE ${zentis_no_coverage})
  endif()
endforeach()

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/std_headers.cpp
  CONTENT "// Owns the precompiled standard headers of this tree.\n")
add_library(zentis_std_headers OBJECT ${CMAKE_BINARY_DIR}/std_headers.cpp)
target_precompile_headers(zentis_std_headers PRIVATE ${ZENTIS_STD_HEADERS})
add_library(zentis_std_headers_uncovered OBJECT ${CMAKE_BINARY_DIR}/std_headers.cpp)
target_compile_options(zentis_std_headers_uncovered PRIVATE ${zentis_no_coverage})
target_precompile_headers(zentis_std_headers_uncovered PRIVATE ${ZENTIS_STD_HEADERS})

foreach(target IN LISTS zentis_compiled)
  zentis_has_common_flags(${target} "" covered)
  zentis_has_common_flags(${target} "${zentis_no_coverage}" uncovered)
  if(covered)
    target_precompile_headers(${target} REUSE_FROM zentis_std_headers)
  elseif(uncovered)
    target_precompile_headers(${target} REUSE_FROM zentis_std_headers_uncovered)
  endif()
endforeach()
