# Fails unless the library's dynamic symbol table defines exactly the
# glossary's exports: everything else stays hidden.
# Usage: cmake -DLIBRARY=<file> -DNM=<nm> -P CheckExports.cmake
set(expected
  KesGetStringA KesGetStringLangID KesGetStringLangName KesGetStringW KesGlossExit
  KesGlossInit KesSetStringLangID KesSetStringLangName
  _Z12KesGetStringjPci _Z12KesGetStringjPti
  _Z12KesGetStringjRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE
  _Z20KesInsertStringTableP9KesModulePKcS2_ _Z20KesInsertStringTablePKc
  _Z20KesInsertStringTablePvy)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(actual)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  list(APPEND actual ${symbol})
endforeach()
list(SORT actual)
list(SORT expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exports differ\n  expected: ${expected}\n  actual:   ${actual}")
endif()
