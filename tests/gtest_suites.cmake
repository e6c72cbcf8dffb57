# Run after a test executable is linked: lists its gtest suites and writes the
# CTest file that registers one test per suite, "<executable>.<Suite>" (two
# executables may have suites of one name), which runs the whole suite in one
# process (--gtest_filter=<Suite>.*).
#
# cmake -D EXE=... -D NAME=<executable> -D OUT=... -D WORKDIR=... -D TIMEOUT=...
#       -P gtest_suites.cmake
#
# A suite whose name starts with DISABLED_ is registered disabled, as gtest
# would leave it out; a suite whose every case is disabled runs nothing and
# passes, as it did case by case.

cmake_minimum_required(VERSION 3.20)

execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start in column one and end with "." (a typed suite's line goes
# on with "  # TypeParam = ..."); the cases below them are indented.
# Parameters shown after "#" may hold ";" or brackets, which would split or
# join CMake list items: neither is part of a suite's name.
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(seen "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${suite}")
    set(test "${NAME}.${suite}")
    string(APPEND script
      "add_test([==[${test}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${TIMEOUT})\n")
    if(suite MATCHES "^DISABLED_")
      string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
