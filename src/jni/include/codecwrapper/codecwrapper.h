/*
 * The data symbols that libcodecwrapper.so exports, for native code of an app
 * that links or loads the library. C and C++.
 *
 *   #include <codecwrapper/codecwrapper.h>
 *   gIsDebug = 1;   // the library's log on (tag "libboot"), after loading it
 *
 * Only gIsDebug is meant to be written. The others belong to the library:
 *
 *   gUinSimple        1 when the request encoded last used the short request
 *                     head, else 0. Read it only while no encoding runs.
 *   gCodecWarpper     the process-wide codec, created when the JVM loads the
 *                     library (JNI_OnLoad) and deleted when it unloads it.
 *   gAuthData         the account key store, which lives as long as the codec.
 *   g_SimpleUinArray  the accounts that use the short request head.
 *
 * The last three point to objects of the library's own C++ types, which are
 * not part of its interface. They are declared here as pointers to an
 * incomplete type: app code may test them for null (is the library set up?)
 * and must neither write them nor follow them. The key store in particular is
 * guarded by a lock inside the library that app code cannot take.
 */
#ifndef CODECWRAPPER_CODECWRAPPER_H
#define CODECWRAPPER_CODECWRAPPER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stands for the library's internal objects; never defined. */
struct codecwrapper_internal;

/* 0 (the default): nothing is logged or formatted. Non-zero: log lines go to
   logcat (on the host to stderr). */
extern uint8_t gIsDebug;

extern uint8_t gUinSimple;

extern struct codecwrapper_internal* gCodecWarpper;
extern struct codecwrapper_internal* gAuthData;
extern struct codecwrapper_internal* g_SimpleUinArray;

#ifdef __cplusplus
}
#endif

#endif /* CODECWRAPPER_CODECWRAPPER_H */
