/* The test hook of the platform layer, on Windows: the same declarations as the
 * Linux stand-in's, implemented for the real OutputDebugStringA. */
#include "../../../standins/win32/include/debug_output_sink.h"
