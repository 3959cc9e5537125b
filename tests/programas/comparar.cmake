cmake_minimum_required(VERSION 3.25)

# Runs PROGRAM and compares what it writes with the expected texts:
#   -DPROGRAM=<exe> -DSTDOUT=<file> [-DSTDERR=<file>] -DSTATUS=<n> [-DMASK_TIMES=ON]
# Standard output must equal STDOUT byte for byte and standard error STDERR
# (empty when not given), so any checker report fails the run. With
# MASK_TIMES the figures of time and speed-up are replaced by <ms> and <x>
# before the comparison, and nothing else.

execute_process(
  COMMAND "${PROGRAM}"
  OUTPUT_VARIABLE salida
  ERROR_VARIABLE errores
  RESULT_VARIABLE estado)

if(MASK_TIMES)
  string(REGEX REPLACE "Tiempo secuencial= -?[0-9]+ milisegundos\n"
    "Tiempo secuencial= <ms> milisegundos\n" salida "${salida}")
  string(REGEX REPLACE "buscar par tiempo= -?[0-9]+ miliseg\\., speedup= (-?inf|-?nan|[0-9]+\\.[0-9][0-9][0-9][0-9][0-9][0-9])\n"
    "buscar par tiempo= <ms> miliseg., speedup= <x>\n" salida "${salida}")
endif()

file(READ "${STDOUT}" salida_esperada)
set(errores_esperados "")
if(DEFINED STDERR AND NOT STDERR STREQUAL "")
  file(READ "${STDERR}" errores_esperados)
endif()

set(fallas "")
if(NOT estado STREQUAL STATUS)
  string(APPEND fallas "exit status: expected ${STATUS}, got ${estado}\n")
endif()
if(NOT salida STREQUAL salida_esperada)
  string(APPEND fallas "standard output differs.\n--- expected\n${salida_esperada}--- got\n${salida}---\n")
endif()
if(NOT errores STREQUAL errores_esperados)
  string(APPEND fallas "standard error differs.\n--- expected\n${errores_esperados}--- got\n${errores}---\n")
endif()
if(NOT fallas STREQUAL "")
  message(FATAL_ERROR "${PROGRAM}:\n${fallas}")
endif()
