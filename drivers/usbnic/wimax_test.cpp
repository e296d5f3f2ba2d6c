#include <gtest/gtest.h>
TEST(W,A){}
