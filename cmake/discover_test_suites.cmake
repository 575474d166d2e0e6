# cmake -D TEST_EXECUTABLE=... -D WORKING_DIRECTORY=... -D LABEL=... -D TEST_LIST=...
#       -D CTEST_FILE=... -P discover_test_suites.cmake
# Writes CTEST_FILE: one CTest test per GoogleTest suite of TEST_EXECUTABLE,
# named "<suite>.*" and run as one process with that filter, labelled LABEL
# and "mariadb" or "keystone" when a test of the suite names MariaDb or
# Keystone. The variable TEST_LIST holds the tests' names, as the one that
# gtest_discover_tests fills does.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()
# The comments on parameters may hold any character; the names cannot.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("labels_${suite}" "${LABEL}")
  elseif(line MATCHES "^ +([^ ]+)$" AND suites)
    foreach(server MariaDb Keystone)
      if("${suite}.${CMAKE_MATCH_1}" MATCHES "${server}")
        string(TOLOWER "${server}" server_label)
        list(APPEND "labels_${suite}" "${server_label}")
      endif()
    endforeach()
  endif()
endforeach()

set(script "")
set(names "")
foreach(suite IN LISTS suites)
  list(REMOVE_DUPLICATES "labels_${suite}")
  string(APPEND script
         "add_test([==[${suite}.*]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
         " LABELS [==[${labels_${suite}}]==])\n")
  string(APPEND names " [==[${suite}.*]==]")
endforeach()
string(APPEND script "set(${TEST_LIST}${names})\n")
file(WRITE "${CTEST_FILE}" "${script}")
