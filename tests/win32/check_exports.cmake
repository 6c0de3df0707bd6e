# Fails unless the export table of the DLL (read with the cross toolchain's
# objdump -p) holds exactly IFFOpen 2, IFFClose 3, IFFGetLine 4, IFFPutLine 5,
# IFFSeek 6 and IFFControl 7, and unless the DLL imports from no DLL but
# KERNEL32 and msvcrt.
#   -DLIBRARY= -DOBJDUMP=
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${LIBRARY}")
endif()

if(NOT dump MATCHES "Name[ \t]+[0-9a-fA-F]+ RASGIF\\.dll\n")
  message(FATAL_ERROR "the export table does not name RASGIF.dll")
endif()
if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
  message(FATAL_ERROR "no export table")
endif()
set(base ${CMAKE_MATCH_1})

# Export address table: one line per ordinal, "[i] +base[ordinal] rva ...".
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" slots "${dump}")
list(REMOVE_DUPLICATES slots)
set(ordinals)
foreach(slot IN LISTS slots)
  string(REGEX REPLACE "[^0-9]" "" n "${slot}")
  list(APPEND ordinals ${n})
endforeach()
if(NOT ordinals STREQUAL "2;3;4;5;6;7")
  message(FATAL_ERROR "exported ordinals: ${ordinals}, expected 2 to 7")
endif()

# Name table: "[index] name", the ordinal being base + index.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  message(FATAL_ERROR "no name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 names_part)
string(REGEX MATCH "Table\n(([ \t]+\\[ *[0-9]+\\] [A-Za-z_0-9@]+\n)+)" names_block "${names_part}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9@]+" entries "${CMAKE_MATCH_1}")
set(named)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" ignored "${entry}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
  list(APPEND named "${CMAKE_MATCH_2}=${ordinal}")
endforeach()
list(SORT named)
set(expected IFFClose=3 IFFControl=7 IFFGetLine=4 IFFOpen=2 IFFPutLine=5 IFFSeek=6)
if(NOT named STREQUAL expected)
  message(FATAL_ERROR "exported names: ${named}\nexpected: ${expected}")
endif()

# Imports: the system's own DLLs only.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(dlls)
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOUPPER "${dll}" dll)
  list(APPEND dlls ${dll})
endforeach()
list(SORT dlls)
if(NOT dlls STREQUAL "KERNEL32.DLL;MSVCRT.DLL")
  message(FATAL_ERROR "imported DLLs: ${dlls}, expected KERNEL32.dll and msvcrt.dll")
endif()
message(STATUS "exports: ${named}; imports: ${dlls}")
