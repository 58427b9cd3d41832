/*
 * Looks the name up in the environment anew at each call.
 */
#define KIV_BUILDING
#include "kiv.h"

#include <cstdlib>

extern "C" KIV_API const char* kivGetDestAppName(void) { return std::getenv("KIV_DEST_APP"); }
