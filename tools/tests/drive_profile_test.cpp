// The same checks as drive_profile_test.c, compiled as C++.
#include "drive_profile_test.c"
