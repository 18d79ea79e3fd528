# The test files that compile on their own, outside the batches of a unity build
# (AGENTDESK_UNITY_BUILD): each needs a file-local name that another file of its program uses.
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
list(TRANSFORM AGENTDESK_TESTS_COMPILED_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
set_source_files_properties(${AGENTDESK_TESTS_COMPILED_ALONE} PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
