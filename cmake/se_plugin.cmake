# se_add_plugin(NAME FRAME <frame target> [RULES <file>] SOURCES ...): one plug-in library that exports
# `main` and nothing else, written to ${SE_PLUGIN_DIR} as NAME.so or NAME.dll. RULES is what
# `modhost validate` must know of the module beyond its description; it is copied beside the library as
# NAME.validate.json, where the validator finds it by the module id inside.
#
# In a static build (SE_STATIC_PLUGINS, the browser engine) the same call makes a static library
# that a program links beside the other plug-ins: its entry is NAME_main, and the plug-in keeps a copy
# of the frame of its own, as a DLL does. The frame's and the plug-ins' global names are given the
# plug-in's suffix, so that six copies of `Module`, of the frame and of the pitch tables neither clash
# nor get merged by the linker.
set(SE_STATIC_RENAMED SEModule_base SeEvent DeferredCall SEPin ProcessFunction PinRow FillPinProperties
                      Module CoefficientModule osc pitch chorus multi_filter envelope)

function(se_add_plugin name)
  cmake_parse_arguments(P "" "FRAME;RULES" "SOURCES" ${ARGN})
  if(SE_STATIC_PLUGINS)
    get_target_property(frame_definitions ${P_FRAME} INTERFACE_COMPILE_DEFINITIONS)
    add_library(${name} STATIC ${P_SOURCES} ${PROJECT_SOURCE_DIR}/se_sdk/SEModule_base.cpp)
    target_link_libraries(${name} PRIVATE se_host_interface se_warnings)
    target_compile_definitions(${name} PRIVATE ${frame_definitions} SE_STATIC_ENTRY=${name}_main)
    foreach(global ${SE_STATIC_RENAMED})
      target_compile_definitions(${name} PRIVATE ${global}=${global}_${name})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY SE_PLUGINS ${name})
    return()
  endif()
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_FRAME} se_warnings)
  set_target_properties(${name} PROPERTIES SE_FRAME ${P_FRAME})   # for its LV2 bundle (se_add_lv2)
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
  install(TARGETS ${name} LIBRARY DESTINATION lib/se_plugins COMPONENT plugins RUNTIME DESTINATION lib/se_plugins COMPONENT plugins)
  if(P_RULES)
    configure_file(${P_RULES} ${SE_PLUGIN_DIR}/${name}.validate.json COPYONLY)
    install(FILES ${P_RULES} DESTINATION lib/se_plugins RENAME ${name}.validate.json COMPONENT plugins)
  endif()
  set_property(GLOBAL APPEND PROPERTY SE_PLUGINS ${name})
endfunction()
