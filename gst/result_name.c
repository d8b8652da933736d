/* The names of the library's result codes, taken from the shared table
 * when the build is configured. */
#include "result_name.h"

#include <stddef.h>

typedef struct {
    uint32_t code;
    const char* name;
} KelvraResultName;

static const KelvraResultName kNames[] = {
#include "result_name_rows.inc"
};

const char* kelvra_result_name(HRESULT hr) {
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (kNames[i].code == (uint32_t)hr) return kNames[i].name;
    }
    return "unnamed result";
}
