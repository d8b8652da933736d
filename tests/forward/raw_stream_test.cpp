// The sequential movi scanner.
#include <gtest/gtest.h>
