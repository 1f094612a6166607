# The include folders hold to the one-way rule (cmake/include_folders.cmake): a file of a library
# that includes a header of a layer it does not link fails to compile, and one that includes a
# header of a library it links compiles. Each probe is one such file, built by its test alone.

# zentis_layer_probe(NAME LIBRARY HEADER SEEN|UNSEEN)
function(zentis_layer_probe name library header expect)
  set(source ${CMAKE_BINARY_DIR}/layer_probes/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
  add_library(layer_probe_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(layer_probe_${name} PRIVATE ${library})
  # Unity files would name the probe, not the header; the probe is one file anyway.
  set_target_properties(layer_probe_${name} PROPERTIES UNITY_BUILD OFF)
  add_test(NAME Layers.${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_${name})
  # One build at a time in the tree.
  set_tests_properties(Layers.${name} PROPERTIES RESOURCE_LOCK zentis_build_tree)
  if(expect STREQUAL "UNSEEN")
    # The compiler's own words for a header not on the include path, gcc's and clang's, so that
    # any other failure of the build fails the test.
    string(REPLACE "." "\\." pattern ${header})
    set_tests_properties(Layers.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory|'${pattern}' file not found")
  endif()
endfunction()

zentis_layer_probe(CoreSeesTheDosRules zentis_core dos/names.h SEEN)
zentis_layer_probe(ScanSeesCoreAndDos zentis_scan core/console.h SEEN)
zentis_layer_probe(DosCannotIncludeCore dos core/console.h UNSEEN)
zentis_layer_probe(HostSeesTheDosRules zentis_host dos/names.h SEEN)
zentis_layer_probe(DosCannotIncludeTheHostLayer dos host/beneath.h UNSEEN)
zentis_layer_probe(HostCannotIncludeCore zentis_host core/console.h UNSEEN)
zentis_layer_probe(CoreSeesTheHostLayer zentis_core host/beneath.h SEEN)
zentis_layer_probe(CoreCannotIncludeTheScreensAbove zentis_core scan/scan.h UNSEEN)
zentis_layer_probe(CoreCannotIncludeThePlatform zentis_core platform/pty_runner.h UNSEEN)
zentis_layer_probe(ScanCannotIncludeUpdate zentis_scan update/update.h UNSEEN)
zentis_layer_probe(DisksCannotIncludeThePlatform zentis_disks platform/terminal_backend.h UNSEEN)
zentis_layer_probe(ToolsCannotIncludeCore command_lib core/console.h UNSEEN)
zentis_layer_probe(OneToolCannotIncludeAnother scanpm_lib tools/command/interpreter.h UNSEEN)
