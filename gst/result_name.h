/* The names people read for the library's result codes, from the same
 * table the command-line tool prints them from. */
#ifndef KELVRA_GST_RESULT_NAME_H
#define KELVRA_GST_RESULT_NAME_H

#include "KelvraAVI2.h"

/* "E_AVI_BADFORMAT", "path not found", ...; "unnamed result" for a code
 * the table does not hold. */
const char* kelvra_result_name(HRESULT hr);

#endif
