# Run by CTest: one entry per suite of the browser tests, each running that suite's cases in one
# process.
if(NOT EXISTS "${BROWSER_TESTS_PROGRAM}")
  return()
endif()
execute_process(COMMAND "${BROWSER_TESTS_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 30)
if(NOT status EQUAL 0)
  add_test(browser.listing "${BROWSER_TESTS_PROGRAM}" --gtest_list_tests)
  return()
endif()
string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_]+\\." suites "${listing}")
foreach(suite IN LISTS suites)
  string(REGEX REPLACE "[\n.]" "" suite "${suite}")
  add_test(browser.${suite} "${BROWSER_TESTS_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties(browser.${suite} PROPERTIES LABELS e2e TIMEOUT 300)
endforeach()
