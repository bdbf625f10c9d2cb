/* liblog stand-in: lines go to stderr. */
#include <android/log.h>
#include <stdio.h>

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  fprintf(stderr, "%d %s: ", prio, tag);
  return vfprintf(stderr, fmt, ap);
}

