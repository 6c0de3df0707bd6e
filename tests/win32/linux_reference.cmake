# Builds the Linux reference (linux/CMakeLists.txt) with the build machine's
# own compilers and runs it: the files that the Windows host's must equal.
#   -DSOURCE_DIR= -DBUILD_DIR= -DOUT_DIR= -DCORPUS_DIR= -DCORPUS_LIST=
foreach(var SOURCE_DIR BUILD_DIR OUT_DIR CORPUS_DIR CORPUS_LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
# A compiler set for the cross build must not reach the native one.
unset(ENV{CC})
unset(ENV{CXX})
unset(ENV{CMAKE_TOOLCHAIN_FILE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/win32/linux -B ${BUILD_DIR}
          -DRASGIF_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the Linux reference failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target host_linux -j 4
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the Linux reference failed")
endif()
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(COMMAND ${BUILD_DIR}/host_linux ${OUT_DIR} ${CORPUS_DIR} ${CORPUS_LIST}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Linux sample run failed (${rc})")
endif()
