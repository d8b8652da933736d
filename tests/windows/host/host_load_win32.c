/* Loading the DLL with LoadLibraryW and finding its variables with
 * GetProcAddress. Only the system's header is seen here: it and the
 * library's declare HRESULT each their own way. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "host_load.h"

void* HostLoadLibrary(const char* path) {
    wchar_t wide[1024];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 1024) <= 0) return NULL;
    return (void*)LoadLibraryW(wide);
}

void* HostFindVariable(void* library, const char* name) {
    return (void*)GetProcAddress((HMODULE)library, name);
}
