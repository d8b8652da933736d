// Placeholder until the tests of this part are written.
#include <gtest/gtest.h>
