# A deliverable module: a shared library that links boundary and platform statically and exports
# exactly the four module entry points.
set(AGENTDESK_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/module_exports.map)

function(agentdesk_deliverable target output_name)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${AGENTDESK_MODULE_DIR}
    LINK_DEPENDS ${AGENTDESK_EXPORTS_MAP})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${AGENTDESK_EXPORTS_MAP} -Wl,--no-undefined -Wl,--gc-sections)
  target_link_libraries(${target} PRIVATE boundary platform)
  # Loaded with dlopen, never run: no execute bits.
  install(TARGETS ${target} LIBRARY DESTINATION ${AGENTDESK_INSTALL_MODULE_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set_property(GLOBAL APPEND PROPERTY AGENTDESK_MODULES ${target})
endfunction()
