# One program of the build table: both modules, one scan, one checker.
#
#   zeroset_program(<name> <platform> <scan> <checker>)
#
# platform: linux (Linux deliverable, checker runtime linked in), macos
# (macOS Arm deliverable, dynamic checker runtime) or twin (a Linux program
# that links like a macos one, so its scan and checkers run on Linux too).
# A program whose platform is not the host's is declared but not built.
# scan: incremental, bitscan or direct. checker: none, addr or race.

set(ZEROSET_SCANS incremental bitscan direct)

set(ZEROSET_DRIVER_SOURCES
  ${PROJECT_SOURCE_DIR}/src/test-suma/main.cpp
  ${PROJECT_SOURCE_DIR}/src/test-suma/cronometro.cpp
  ${PROJECT_SOURCE_DIR}/src/test-suma/buscar_seq.cpp
  ${PROJECT_SOURCE_DIR}/src/test-suma/mostrar.cpp)

function(zeroset_scan_source out scan)
  if(NOT scan IN_LIST ZEROSET_SCANS)
    message(FATAL_ERROR "unknown scan '${scan}' (${ZEROSET_SCANS})")
  endif()
  set(${out} ${PROJECT_SOURCE_DIR}/src/suma/${scan}.cpp PARENT_SCOPE)
endfunction()

function(zeroset_host_builds out platform)
  set(builds FALSE)
  if(platform STREQUAL "linux")
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      set(builds TRUE)
    endif()
  elseif(platform STREQUAL "twin")
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(builds TRUE)
    endif()
  elseif(platform STREQUAL "macos")
    if(APPLE AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm64|aarch64)$")
      set(builds TRUE)
    endif()
  else()
    message(FATAL_ERROR "unknown platform '${platform}' (linux, macos or twin)")
  endif()
  set(${out} ${builds} PARENT_SCOPE)
endfunction()

function(zeroset_program name platform scan checker)
  zeroset_scan_source(scan_source ${scan})
  zeroset_host_builds(builds ${platform})
  if(NOT builds)
    return()
  endif()

  add_executable(${name} ${ZEROSET_DRIVER_SOURCES} ${scan_source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/suma)
  # Whatever the preset optimises, the programs are built as delivered.
  target_compile_options(${name} PRIVATE -O0 -g)
  target_link_libraries(${name} PRIVATE Threads::Threads)
  if(platform STREQUAL "linux")
    zeroset_use_checker(${name} ${checker} static)
  else()
    zeroset_use_checker(${name} ${checker} shared)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEROSET_PROGRAMS ${name})
endfunction()
