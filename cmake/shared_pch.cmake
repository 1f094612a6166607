# One precompiled header of the standard headers (ZENTIS_STD_HEADERS) for the clang tree, shared by
# every target that compiles with the tree's common flags: no definitions or options of its own
# and none from what it links, all the way down. A target with flags of its own (the terminal's
# curses macros, the adapters' program paths, the tests) parses the headers itself, or has its own
# precompiled header.

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/std_headers.cpp
  CONTENT "// Owns the precompiled standard headers of this tree.\n")
add_library(zentis_std_headers OBJECT ${CMAKE_BINARY_DIR}/std_headers.cpp)
target_precompile_headers(zentis_std_headers PRIVATE ${ZENTIS_STD_HEADERS})

# The targets defined in `dir` and the folders below it.
function(zentis_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zentis_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# TRUE in `out` when `target` compiles C++ with exactly the tree's common flags.
function(zentis_has_common_flags target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  # A target starts with the options of the tree (add_compile_options); the tree's definitions
  # apply to it without being its own.
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_property(common DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  if(NOT "${options}" STREQUAL "${common}")
    return()
  endif()
  foreach(property COMPILE_DEFINITIONS PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(value ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  get_target_property(todo ${target} LINK_LIBRARIES)
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib MATCHES "::" AND NOT TARGET "${lib}")
      return()  # a package's target seen only in its own folder: its requirements are unknown here
    endif()
    if(NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(value ${lib} ${property})
      if(value)
        return()
      endif()
    endforeach()
    get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND todo ${more})
    endif()
  endwhile()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

zentis_targets_in(${CMAKE_SOURCE_DIR} zentis_all_targets)
foreach(target IN LISTS zentis_all_targets)
  if(NOT target STREQUAL zentis_std_headers)
    zentis_has_common_flags(${target} common)
    if(common)
      target_precompile_headers(${target} REUSE_FROM zentis_std_headers)
    endif()
  endif()
endforeach()
