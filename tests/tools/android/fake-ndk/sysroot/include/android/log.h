/* The call of the NDK's <android/log.h> that the library makes. */
#ifndef FAKE_NDK_ANDROID_LOG_H
#define FAKE_NDK_ANDROID_LOG_H
#include <stdarg.h>
#ifdef __cplusplus
extern "C" {
#endif
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);
#ifdef __cplusplus
}
#endif
#endif
