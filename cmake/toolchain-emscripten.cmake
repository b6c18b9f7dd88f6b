# wasm32 with Debian's emscripten: 4-byte pointers, so the record, the pins and the events keep the
# shipped 32-bit layout. emcc runs node for its JavaScript passes; a node that is not Debian's finds
# their modules only through NODE_PATH (the wasm presets set it).
set(SE_EMSCRIPTEN_PLATFORM /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
if(NOT EXISTS ${SE_EMSCRIPTEN_PLATFORM})
  message(FATAL_ERROR "emscripten is not installed (tools/bootstrap installs Debian's package)")
endif()
include(${SE_EMSCRIPTEN_PLATFORM})
