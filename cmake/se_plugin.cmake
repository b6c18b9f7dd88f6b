# se_add_plugin(NAME FRAME <frame target> [RULES <file>] SOURCES ...): one plug-in library that exports
# `main` and nothing else, written to ${SE_PLUGIN_DIR} as NAME.so or NAME.dll. RULES is what
# `modhost validate` must know of the module beyond its description; it is copied beside the library as
# NAME.validate.json, where the validator finds it by the module id inside.
function(se_add_plugin name)
  cmake_parse_arguments(P "" "FRAME;RULES" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_FRAME} se_warnings)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${SE_PLUGIN_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${SE_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # EXPORTS main=ModuleMain; the runtime is linked in so that only system DLLs are imported.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/se_sdk/module.def)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/se_sdk/module.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/se_sdk/module.map)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION lib/se_plugins RUNTIME DESTINATION lib/se_plugins COMPONENT plugins)
  if(P_RULES)
    configure_file(${P_RULES} ${SE_PLUGIN_DIR}/${name}.validate.json COPYONLY)
    install(FILES ${P_RULES} DESTINATION lib/se_plugins RENAME ${name}.validate.json COMPONENT plugins)
  endif()
  set_property(GLOBAL APPEND PROPERTY SE_PLUGINS ${name})
endfunction()
