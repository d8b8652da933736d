// Built against the riff layer alone: its own headers and the platform
// layer's are reachable, so this compiles.
#include "platform/file.h"
#include "riff/riff_file.h"
