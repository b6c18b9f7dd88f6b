# se_add_lv2(NAME [PORTS <frozen ports file>]): the LV2 bundle of the plug-in target NAME, in
# ${SE_LV2_DIR}/NAME.lv2/: NAME.so (the module's sources compiled again with the wrapper, the frame,
# the host core and the bridge, linked into one object that exports lv2_descriptor alone and needs only
# the system's C library), and manifest.ttl and NAME.ttl, written after every link by se_lv2_ttl from
# that same binary. The frozen ports (PORTS, by default NAME.lv2.json or lv2.json beside the module's
# sources) are compiled in: published ports keep their index and symbol.
#
# The caller provides (the source tree's lv2/CMakeLists.txt, or the installed SDK's se_sdkConfig.cmake):
#   SE_LV2_CORE      the host core and the bridge (a static library target)
#   SE_LV2_WRAPPER   lv2/wrapper.cpp
#   SE_LV2_MAP       the version script
#   SE_LV2_TTL       the command that writes the TTL
#   SE_LV2_DIR       where the bundles go
#   SE_LV2_HARD_RT   ON once run() neither allocates nor locks: the TTL claims lv2:hardRTCapable
#   SE_LV2_FRAME_SOURCE  (source tree only) the frame's source, compiled into the bundle with the
#                    definitions of the plug-in's frame variant; otherwise the frame library is linked
# se_foreign_object(TARGET NAME ENTRY SOURCES...): the plug-in target NAME's sources compiled again
# into the shared object TARGET for a foreign host (an LV2 bundle, a Pd object), its entry named ENTRY,
# with the given wrapper sources, the frame (SE_LV2_FRAME_SOURCE in the source tree, else the frame
# library), the host core and the bridge (SE_LV2_CORE), the C++ runtime linked in and everything
# hidden. The caller adds its version script.
function(se_foreign_object target name entry)
  get_target_property(sources ${name} SOURCES)
  get_target_property(dir ${name} SOURCE_DIR)
  get_target_property(frame ${name} SE_FRAME)
  set(module_sources)
  foreach(s IN LISTS sources)
    if(NOT IS_ABSOLUTE "${s}")
      set(s "${dir}/${s}")
    endif()
    if(NOT s MATCHES "\\.(def|map)$")
      list(APPEND module_sources "${s}")
    endif()
  endforeach()
  add_library(${target} MODULE ${module_sources} ${ARGN})
  target_compile_definitions(${target} PRIVATE SE_STATIC_ENTRY=${entry})
  if(SE_LV2_FRAME_SOURCE)
    get_target_property(frame_definitions ${frame} INTERFACE_COMPILE_DEFINITIONS)
    target_sources(${target} PRIVATE ${SE_LV2_FRAME_SOURCE})
    target_compile_definitions(${target} PRIVATE ${frame_definitions})
    target_link_libraries(${target} PRIVATE se_host_interface ${SE_LV2_CORE})
  else()
    target_link_libraries(${target} PRIVATE ${frame} ${SE_LV2_CORE})
  endif()
  if(TARGET se_warnings)
    target_link_libraries(${target} PRIVATE se_warnings)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # One object that needs only the C library: the C++ runtime is linked in.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()

function(se_add_lv2 name)
  cmake_parse_arguments(L "" "PORTS" "" ${ARGN})
  if(WIN32 OR EMSCRIPTEN)
    return()   # LV2 hosts load ELF objects
  endif()
  get_target_property(dir ${name} SOURCE_DIR)

  # The frozen ports, as a table compiled into the bundle.
  set(ports "${L_PORTS}")
  if(NOT ports)
    foreach(candidate "${dir}/${name}.lv2.json" "${dir}/lv2.json")
      if(EXISTS "${candidate}")
        set(ports "${candidate}")
        break()
      endif()
    endforeach()
  endif()
  set(uri "")
  set(rows "")
  set(count 0)
  if(ports)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ports}")
    file(READ "${ports}" json)
    string(JSON uri GET "${json}" uri)
    string(JSON count LENGTH "${json}" ports)
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON index GET "${json}" ports ${i} index)
        string(JSON symbol GET "${json}" ports ${i} symbol)
        string(JSON pin GET "${json}" ports ${i} pin)
        string(JSON role GET "${json}" ports ${i} role)
        string(JSON direction GET "${json}" ports ${i} direction)
        string(APPEND rows "    {${index}, \"${symbol}\", ${pin}, \"${role}\", \"${direction}\"},\n")
      endforeach()
    endif()
  endif()
  if(count EQUAL 0)
    set(rows "    {0, \"\", -1, \"\", \"\"},\n")   # no frozen ports: the layout is made from the pins
  endif()
  set(frozen_cpp "${CMAKE_CURRENT_BINARY_DIR}/${name}_lv2_ports.cpp")
  file(CONFIGURE OUTPUT "${frozen_cpp}" CONTENT
"// Generated from ${ports} by se_add_lv2: the frozen ports of ${name}.
#include \"lv2/ports.h\"
namespace se_lv2 {
extern const char* const kFrozenUri = \"${uri}\";
extern const FrozenPort kFrozenPorts[] = {
${rows}};
extern const int kFrozenPortCount = ${count};
}  // namespace se_lv2
" @ONLY)

  set(target ${name}_lv2)
  se_foreign_object(${target} ${name} se_lv2_entry ${SE_LV2_WRAPPER} ${frozen_cpp})
  target_compile_definitions(${target} PRIVATE "SE_LV2_NAME=\"${name}\"")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY "${SE_LV2_DIR}/${name}.lv2"
    LINK_DEPENDS "${SE_LV2_MAP}")
  # Everything but lv2_descriptor stays local (template symbols would leak past -fvisibility=hidden).
  target_link_options(${target} PRIVATE -Wl,--no-undefined "-Wl,--version-script=${SE_LV2_MAP}")
  set(hard_rt)
  if(SE_LV2_HARD_RT)
    set(hard_rt --hard-rt)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${SE_LV2_TTL} ${hard_rt} $<TARGET_FILE:${target}>
                     COMMENT "TTL of ${name}.lv2" VERBATIM)
  if(TARGET se_lv2_ttl)
    add_dependencies(${target} se_lv2_ttl)
  endif()
endfunction()
