/* kiv: the host library, as TamoIPC uses it. Public interface of our stand-in;
 * a real host's library with the same operation can replace it. */
#ifndef KIV_H
#define KIV_H

#if defined(_WIN32)
#  if defined(KIV_BUILDING)
#    define KIV_API __declspec(dllexport)
#  elif defined(KIV_NO_DLLIMPORT) /* callers that tests link to a fake, not the DLL */
#    define KIV_API
#  else
#    define KIV_API __declspec(dllimport)
#  endif
#else
#  define KIV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the destination application: the value of the environment variable
 * KIV_DEST_APP, or null when it is not set. The text stays valid until the
 * environment changes. */
KIV_API const char* kivGetDestAppName(void);

#ifdef __cplusplus
}
#endif

#endif
