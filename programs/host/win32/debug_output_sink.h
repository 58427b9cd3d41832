/* The debugger-output sink on Windows: the same declarations as the Linux
 * stand-in's, implemented for the real OutputDebugStringA (DebugOutputSink.cpp). */
#include "../../../standins/win32/include/debug_output_sink.h"
