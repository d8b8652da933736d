// The repair.
#include <gtest/gtest.h>
