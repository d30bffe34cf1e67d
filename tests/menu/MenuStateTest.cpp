#include <gtest/gtest.h>
#include "menu/MenuState.h"
TEST(Placeholder, Builds) { EXPECT_EQ(menuState({}).remoteLine, "Remote is off"); }
