/* Loading the shared library with dlopen and finding its variables with
 * dlsym. */
#include <dlfcn.h>

#include "host_load.h"

void* HostLoadLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* HostFindVariable(void* library, const char* name) { return dlsym(library, name); }
