# Shorter builds of the test programs: each program's sources are compiled in batches of up to 8
# (CMake's unity build), so GoogleTest, the standard library, Boost.Beast and nlohmann/json are
# parsed and their templates instantiated and compiled once a batch instead of once a file: about
# 2.4 times less CPU for the test programs, which are two thirds of a tree's build. Included at the
# top of tests/; the batches are made for every program that links GoogleTest once the folder is
# read, so programs added later get them too. AGENTDESK_UNITY_TESTS=OFF compiles file by file.
#
# The files of a batch share one translation unit, so their file-local names (anonymous namespaces,
# static functions) must differ. A file that needs a name another file of its program uses is
# compiled on its own: list it below.
option(AGENTDESK_UNITY_TESTS "Compile the test programs' sources in batches" ON)

set(AGENTDESK_TESTS_COMPILED_ALONE
  agent_control/command_channel_test.cpp
  agent_control/command_members_test.cpp
  agent_control/cti_session_test.cpp
  agent_control/query_members_test.cpp
  agent_control/startup_test.cpp
  boundary/message_loop_test.cpp
  boundary/page_worker_test.cpp
  bridge/site_dialogs_test.cpp
  sim/upload_server_test.cpp
  web_bridge/veltaro_members_test.cpp)

function(agentdesk_batch_test_sources)
  list(TRANSFORM AGENTDESK_TESTS_COMPILED_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_source_files_properties(${AGENTDESK_TESTS_COMPILED_ALONE} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON)
  get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if("GTest::gtest" IN_LIST libraries)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endforeach()
endfunction()

if(AGENTDESK_UNITY_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL agentdesk_batch_test_sources)
endif()
