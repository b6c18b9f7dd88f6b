# se_add_pd(NAME): the Pure Data object of the plug-in target NAME, ${SE_PD_DIR}/NAME~.pd_linux (the
# module's sources compiled again with the Pd wrapper by se_foreign_object, exporting NAME_tilde_setup
# alone), and its help patch NAME~-help.pd beside it, written by se_pd_help from the plug-in itself.
#
# The caller provides (the source tree's pd/CMakeLists.txt, or the installed SDK's se_sdkConfig.cmake),
# besides what se_foreign_object takes:
#   SE_PD_INCLUDE_DIR  Pd's headers (puredata-dev)
#   SE_PD_WRAPPER      pd/wrapper.cpp
#   SE_PD_HELP         the target se_pd_help (PLUGIN.so NAME OUT.pd)
#   SE_PD_DIR          where the objects and their help patches go
function(se_add_pd name)
  if(WIN32 OR EMSCRIPTEN)
    return()   # Pd loads these as ELF objects
  endif()
  set(target ${name}_pd)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}_pd.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global: ${name}_tilde_setup;\n  local: *;\n};\n" @ONLY)
  se_foreign_object(${target} ${name} se_pd_entry ${SE_PD_WRAPPER})
  target_compile_definitions(${target} PRIVATE "SE_PD_NAME=\"${name}\"" SE_PD_SETUP=${name}_tilde_setup)
  target_include_directories(${target} SYSTEM PRIVATE ${SE_PD_INCLUDE_DIR})
  # Pd takes every method as a function of no arguments and casts it back by its argument list.
  set_source_files_properties(${SE_PD_WRAPPER} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-cast-function-type)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}~" SUFFIX ".pd_linux"
                        LIBRARY_OUTPUT_DIRECTORY "${SE_PD_DIR}" LINK_DEPENDS "${map}")
  # Pd's own functions come from the pd binary that loads the object; the setup function alone is
  # exported (template symbols would leak past -fvisibility=hidden).
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set(help ${SE_PD_DIR}/${name}~-help.pd)
  add_custom_command(OUTPUT ${help}
                     COMMAND ${SE_PD_HELP} $<TARGET_FILE:${name}> ${name} ${help}
                     DEPENDS ${SE_PD_HELP} ${name} COMMENT "help patch of ${name}~" VERBATIM)
  add_custom_target(${name}_pd_help ALL DEPENDS ${help})
endfunction()
