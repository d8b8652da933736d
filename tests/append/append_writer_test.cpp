// The append writer.
#include <gtest/gtest.h>
