// The exported entry of a plug-in library. Include it in exactly one source of the plug-in and write
// SE_MODULE_ENTRY(Module): each call of `main` creates one independent instance on the heap and
// hands the host the address of its record.
//
// C++ reserves the name `main`, so the function is ModuleMain and the library exports it as `main`:
// a module-definition file does it for the DLL (EXPORTS main=ModuleMain), a symbol alias for ELF.
#pragma once

#include <new>

#include "SEModule_base.h"

// A static build links several plug-ins into one program (the browser engine): there the build names
// each plug-in's entry (-DSE_STATIC_ENTRY=rbj_coeff_main) and nothing is called `main`.
#if defined(SE_STATIC_ENTRY)
#define SE_ENTRY_NAME SE_STATIC_ENTRY
#define SE_MAIN_ALIAS
#elif defined(_WIN32)
#define SE_ENTRY_NAME ModuleMain
#define SE_MAIN_ALIAS
#else
#define SE_ENTRY_NAME ModuleMain
#define SE_MAIN_ALIAS                                                             \
    __asm__(".globl main\n.type main, @function\n.set main, ModuleMain\n");
#endif

#define SE_MODULE_ENTRY(ModuleClass)                                               \
    extern "C" ModuleRecord* SE_CDECL SE_ENTRY_NAME(HostCallback callback)        \
    {                                                                             \
        SEModule_base* module = new (std::nothrow) ModuleClass(callback);         \
        return module ? &module->record : nullptr;                                \
    }                                                                             \
    SE_MAIN_ALIAS
