# Installs the package as the README says, into a virtual environment of its
# own, from a copy of what the install reads, then runs the suite against it.
#   cmake -DSOURCE_DIR= -DWORK_DIR= -DPYTHON= -P install.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src)
file(COPY ${SOURCE_DIR}/include DESTINATION ${WORK_DIR})
file(COPY ${SOURCE_DIR}/src/zeroset ${SOURCE_DIR}/src/cli DESTINATION ${WORK_DIR}/src)
# What the suite compares read_ledger with the command on: the examples, the
# command's fixtures and its tests' writer of workbooks.
file(COPY ${SOURCE_DIR}/examples DESTINATION ${WORK_DIR})
file(COPY ${SOURCE_DIR}/tests/cli/fixtures ${SOURCE_DIR}/tests/cli/test_zeroset.py DESTINATION ${WORK_DIR}/tests/cli)
file(COPY ${SOURCE_DIR}/python DESTINATION ${WORK_DIR}
     PATTERN build EXCLUDE PATTERN *.egg-info EXCLUDE PATTERN __pycache__ EXCLUDE)

run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv)
run(${WORK_DIR}/venv/bin/pip install --no-build-isolation ./python)
# The zeroset imported is the installed one, not a copy in the tree.
run(${WORK_DIR}/venv/bin/python -c "import sys, zeroset; assert zeroset.__file__.startswith(sys.prefix), zeroset.__file__")
run(${WORK_DIR}/venv/bin/python -m pytest -q -p no:cacheprovider ${WORK_DIR}/python/tests)
message("${output}")
