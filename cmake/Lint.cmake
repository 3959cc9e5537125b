cmake_minimum_required(VERSION 3.25)

# Lint checks, run as ctest tests:
#   cmake -DMODE=format -DSOURCE_DIR=<dir> -P Lint.cmake
#   cmake -DMODE=tidy -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> -P Lint.cmake
# The build compiles most sources several times (once per program and checker),
# so clang-tidy gets a database with one entry per source file of the project.

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.hpp"
  "${SOURCE_DIR}/include/*.hpp"
  "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/tests/*.hpp"
  "${SOURCE_DIR}/bench/*.cpp" "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.hpp")
list(SORT sources)

if(MODE STREQUAL "format")
  find_program(CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
  execute_process(
    COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${sources}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "clang-format: the files above need formatting")
  endif()

elseif(MODE STREQUAL "tidy")
  find_program(RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14 REQUIRED)
  find_program(CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
  file(READ "${BINARY_DIR}/compile_commands.json" database)
  string(JSON count LENGTH "${database}")
  math(EXPR last "${count} - 1")
  set(seen "")
  set(unique "[]")
  set(kept 0)
  foreach(i RANGE ${last})
    string(JSON entry GET "${database}" ${i})
    string(JSON path GET "${entry}" file)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${path}")
    if(NOT path IN_LIST seen AND relative IN_LIST sources)
      list(APPEND seen "${path}")
      string(JSON unique SET "${unique}" ${kept} "${entry}")
      math(EXPR kept "${kept} + 1")
    endif()
  endforeach()
  file(WRITE "${BINARY_DIR}/lint/compile_commands.json" "${unique}")
  # One clang-tidy per core: the suites' headers make each file slow.
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  execute_process(
    COMMAND "${RUN_CLANG_TIDY}" -clang-tidy-binary "${CLANG_TIDY}" -p "${BINARY_DIR}/lint" -j ${cores} -quiet
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "clang-tidy: see the findings above")
  endif()

else()
  message(FATAL_ERROR "MODE must be format or tidy")
endif()
