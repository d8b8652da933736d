// Built against the riff layer alone: the writer layer's headers are not
// reachable from here, so this must fail to compile.
#include "writer/avi_writer.h"
