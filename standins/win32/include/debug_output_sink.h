/* Redirects OutputDebugStringA within the process, as an attached debugger
 * would take its reports: for test hosts and tamoipc-host --test. Not part of
 * the Windows API; module code never includes it. */
#ifndef TAMO_STANDIN_DEBUG_OUTPUT_SINK_H
#define TAMO_STANDIN_DEBUG_OUTPUT_SINK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives each report's text exactly as OutputDebugStringA was given it. */
typedef void (*DebugOutputSink)(const char* text, void* context);

/* Installs a sink; a null sink restores the default (standard error). */
void SetDebugOutputSink(DebugOutputSink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif
