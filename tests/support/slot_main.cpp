// main() of the tests that use the build's root: each process takes a slot
// of its own first (test_slot.h). Listing the tests touches nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "test_slot.h"

int main(int argc, char** argv) {
    bool bListing = false;
    for (int i = 1; i < argc; ++i) bListing |= strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!bListing) {
        std::string strError;
        if (Enter_Test_Slot(strError) != 0) {
            fprintf(stderr, "no root of its own for this test: %s\n", strError.c_str());
            return 1;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
