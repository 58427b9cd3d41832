/* Linux stand-in for the part of the Windows API that TamoIPC calls.
 * Same names and signatures as Windows, so that the module's code builds
 * unchanged against the real <windows.h> on Windows and against this header on
 * Linux. Only what the module and our own host and tests need is declared. */
#ifndef TAMO_STANDIN_WINDOWS_H
#define TAMO_STANDIN_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef void VOID;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI

/* Debugger output. On Linux each report is one write of the text to standard
 * error, with a newline added unless the text already ends with one. */
VOID WINAPI OutputDebugStringA(LPCSTR text);

#ifdef __cplusplus
}
#endif

#endif
