# Run-time checker flags, applied per target so that one configure builds
# every program and test, checked or not.
#
#   zeroset_use_checker(<target> <none|addr|race> <static|shared>)
#
# addr: address errors + undefined behaviour; race: data races + undefined
# behaviour. static links the checker runtime into the executable (what the
# compiler does by default on Linux); shared loads the toolchain's dynamic
# runtime, looked up beside the executable and in the toolchain's library
# directory, which is how every macOS program links.

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  execute_process(
    COMMAND "${CMAKE_CXX_COMPILER}" -print-runtime-dir
    OUTPUT_VARIABLE ZEROSET_CHECKER_RUNTIME_DIR
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _zeroset_runtime_dir_result)
  if(NOT _zeroset_runtime_dir_result EQUAL 0 OR NOT IS_DIRECTORY "${ZEROSET_CHECKER_RUNTIME_DIR}")
    # Older drivers only know their resource directory.
    execute_process(
      COMMAND "${CMAKE_CXX_COMPILER}" -print-resource-dir
      OUTPUT_VARIABLE _zeroset_resource_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(APPLE)
      set(ZEROSET_CHECKER_RUNTIME_DIR "${_zeroset_resource_dir}/lib/darwin")
    else()
      set(ZEROSET_CHECKER_RUNTIME_DIR "${_zeroset_resource_dir}/lib/linux")
    endif()
  endif()
endif()

function(zeroset_use_checker target checker linkage)
  if(checker STREQUAL "none")
    return()
  elseif(checker STREQUAL "addr")
    set(flags -fsanitize=address,undefined -fno-omit-frame-pointer)
  elseif(checker STREQUAL "race")
    set(flags -fsanitize=thread,undefined)
  else()
    message(FATAL_ERROR "${target}: unknown checker '${checker}' (none, addr or race)")
  endif()

  if(linkage STREQUAL "shared")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR ZEROSET_CHECKER_RUNTIME_DIR STREQUAL "")
      message(FATAL_ERROR "${target}: the shared checker runtime needs clang")
    endif()
    if(APPLE)
      set(origin "@executable_path")
    else()
      # clang links the runtime statically on Linux unless told otherwise.
      list(APPEND flags -shared-libsan)
      if(checker STREQUAL "race")
        # clang's shared data-race runtime for Linux carries no handler for
        # the check of calls through a function pointer of another type, so
        # that one check of the undefined-behaviour set is left out. The same
        # runtime must also start before the C++ library's initialisers.
        list(APPEND flags -fno-sanitize=function)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/checkers/tsan_preinit.cpp)
      endif()
      set(origin "\$ORIGIN")
    endif()
    set_target_properties(${target} PROPERTIES
      BUILD_RPATH "${origin};${ZEROSET_CHECKER_RUNTIME_DIR}"
      INSTALL_RPATH "${origin};${ZEROSET_CHECKER_RUNTIME_DIR}")
  elseif(NOT linkage STREQUAL "static")
    message(FATAL_ERROR "${target}: unknown linkage '${linkage}' (static or shared)")
  endif()

  target_compile_options(${target} PRIVATE ${flags})
  target_link_options(${target} PRIVATE ${flags})
endfunction()
