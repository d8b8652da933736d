/* Finding the library's table as a host does: load the library by its
 * file name, then look each variable up by name. */
#ifndef KELVRA_HOST_LOAD_H
#define KELVRA_HOST_LOAD_H

/* The loaded library, or null. */
void* HostLoadLibrary(const char* path);
/* The address of the exported variable `name`, or null. */
void* HostFindVariable(void* library, const char* name);

#endif
