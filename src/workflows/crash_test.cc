#include <gtest/gtest.h>
TEST(WorkflowsCrash, Placeholder) {}
