/*
 * Returns the program's fixed product version text as a string literal.
 */
#include "app/ProductVersion.h"

const char* ProductVersion()
{
    return "1, 0, 0, 6313M";
}
