# Windows specifics, included by the top-level CMakeLists.txt after the core
# targets are defined.
#
# RASGIF.dll exports the six entry points by name at ordinals 2 to 7, from
# the module-definition file, and nothing else. The C and C++ runtimes are
# linked statically into the module and into every program, so that they
# need no DLL beyond the system's own (KERNEL32, msvcrt).

foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")
endforeach()

# The module file is RASGIF.dll, without the lib prefix; its import library
# is RASGIF.dll.a.
set_target_properties(RASGIF PROPERTIES
  PREFIX ""
  IMPORT_PREFIX ""
  OUTPUT_NAME RASGIF
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/platform/RASGIF.def)
target_sources(RASGIF PRIVATE ${PROJECT_SOURCE_DIR}/platform/RASGIF.def)
