# Installs the build into WORK/prefix, then builds and runs the consumer of
# CONSUMER twice: through find_package(RASGIF) and through pkg-config. The
# installed tool must run from the installed tree as well.
#   cmake -DBUILD_DIR=... -DWORK=... -DCONSUMER=... -DC_COMPILER=... -DCXX_COMPILER=...
#         [-DEXTRA_FLAGS=...] -P install_consumer.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file include/rasgif/iff.h include/rasgif/rasgif.hpp)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/*/rasgif.pc)
file(GLOB_RECURSE config_files ${prefix}/*/RASGIFConfig.cmake)
if(NOT pc_files OR NOT config_files)
  message(FATAL_ERROR "no rasgif.pc or RASGIFConfig.cmake under ${prefix}")
endif()
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)

# 1. CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${WORK}/cmake-build/consumer_c ${WORK}/cmake.gif)
run(${WORK}/cmake-build/consumer_cpp)

# 2. pkg-config, with the compiler called by hand.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs rasgif OUTPUT_VARIABLE flags
                RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know rasgif")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(${C_COMPILER} ${extra} ${CONSUMER}/consumer.c ${flags} -Wl,-rpath,${lib_dir}
    -o ${WORK}/consumer_c_pc)
run(${CXX_COMPILER} -std=c++17 ${extra} ${CONSUMER}/consumer.cpp ${flags} -Wl,-rpath,${lib_dir}
    -o ${WORK}/consumer_cpp_pc)
run(${WORK}/consumer_c_pc ${WORK}/pkg-config.gif)
run(${WORK}/consumer_cpp_pc)

# 3. The installed tool finds the installed module by itself.
if(EXISTS ${prefix}/bin/rasgif)
  run(${prefix}/bin/rasgif info ${WORK}/pkg-config.gif)
  if(NOT last_output MATCHES "size: 3 x 2")
    message(FATAL_ERROR "the installed tool describes the file wrongly:\n${last_output}")
  endif()
endif()
