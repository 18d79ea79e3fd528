# The pages in headless Chromium, driven through `agentdesk browser --automation`. Starting a
# browser costs time, so the cases of one suite share one: each suite is one CTest entry, found
# by listing the program's tests when CTest runs (browser/suites.cmake).
find_package(nlohmann_json 3 REQUIRED)
file(GLOB browser_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/browser/*.cpp)
if(NOT browser_test_sources)
  return()
endif()
add_executable(browser_tests ${browser_test_sources} ${CMAKE_CURRENT_SOURCE_DIR}/support/test_main.cpp)
target_link_libraries(browser_tests PRIVATE boundary platform sim nlohmann_json::nlohmann_json
                      GTest::gtest GTest::gmock)
target_include_directories(browser_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(browser_tests PRIVATE
  AGENTDESK_TEST_REGISTRY="${AGENTDESK_BUILD_REGISTRY}"
  AGENTDESK_TEST_MODULE_DIR="${AGENTDESK_MODULE_DIR}"
  AGENTDESK_TEST_HOST="$<TARGET_FILE:agentdesk>"
  AGENTDESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(browser_tests register_modules)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/browser_suites.cmake CONTENT
  "set(BROWSER_TESTS_PROGRAM \"$<TARGET_FILE:browser_tests>\")\ninclude(\"${CMAKE_CURRENT_SOURCE_DIR}/browser/suites.cmake\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/browser_suites.cmake)
