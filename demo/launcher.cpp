// Starts a JVM with checked JNI on the demo's classes and runs the demo. Whatever
// the VM itself prints goes through a hook: a JNI warning or a fatal error fails
// the run even when the Java side thought all was well.
//
// The arguments go to the demo after two defaults that they may override: the
// simulator built next to this program (--sim) and the capture directory of the
// build tree (--capture). --help prints the usage line and starts nothing.
//
// CW_DEMO_DEBUG=1 in the environment switches the library's debug log on once
// Java has loaded it.
#include <dlfcn.h>
#include <jni.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string gVmOutput;

jint JNICALL CaptureVfprintf(FILE* stream, const char* format, va_list args) {
  char line[4096];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  gVmOutput.append(line);
  std::fputs(line, stream != nullptr ? stream : stderr);
  return n;
}

bool VmComplained() {
  return gVmOutput.find("WARNING") != std::string::npos || gVmOutput.find("Warning:") != std::string::npos ||
         gVmOutput.find("FATAL") != std::string::npos;
}

constexpr const char* kUsage =
    "usage: demo_launcher [--sim PATH | --connect HOST:PORT] [--capture DIR]\n"
    "  --sim PATH           start this gateway_sim and run against it (default: the one built with the demo)\n"
    "  --connect HOST:PORT  run against a gateway_sim that is already running\n"
    "  --capture DIR        where the captures and key files go (default: " CW_DEMO_CAPTURE_DIR ")\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::string classPath = "-Djava.class.path=" CW_CLASSPATH;
  std::string libraryPath = "-Djava.library.path=" CW_LIBRARY_DIR;
  JavaVMOption options[] = {
      {const_cast<char*>("-Xcheck:jni"), nullptr},
      {const_cast<char*>(classPath.c_str()), nullptr},
      {const_cast<char*>(libraryPath.c_str()), nullptr},
      {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&CaptureVfprintf)},
  };
  JavaVMInitArgs vmArgs{};
  vmArgs.version = JNI_VERSION_1_8;
  vmArgs.nOptions = static_cast<jint>(sizeof options / sizeof options[0]);
  vmArgs.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &vmArgs) != JNI_OK) {
    std::fprintf(stderr, "could not start the JVM\n");
    return 1;
  }

  // Loading the host class loads the library.
  jclass codec = env->FindClass("com/morvane/velmira/base/util/CodecWarpper");
  if (codec == nullptr) {
    env->ExceptionDescribe();
    return 1;
  }
  env->DeleteLocalRef(codec);
  const char* debug = std::getenv("CW_DEMO_DEBUG");
  if (debug != nullptr && std::strcmp(debug, "1") == 0) {
    if (void* lib = dlopen(CW_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD)) {
      if (auto* flag = static_cast<uint8_t*>(dlsym(lib, "gIsDebug"))) *flag = 1;
    }
  }

  jclass cls = env->FindClass("com/morvane/velmira/demo/Demo");
  jmethodID mainId = cls != nullptr ? env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V") : nullptr;
  if (mainId == nullptr) {
    env->ExceptionDescribe();
    return 1;
  }
  jclass stringClass = env->FindClass("java/lang/String");
  const char* defaults[] = {"--sim", CW_DEMO_GATEWAY_SIM, "--capture", CW_DEMO_CAPTURE_DIR};
  constexpr int kDefaults = sizeof defaults / sizeof defaults[0];
  jobjectArray args = env->NewObjectArray(kDefaults + argc - 1, stringClass, nullptr);
  for (int i = 0; i < kDefaults + argc - 1; ++i) {
    jstring s = env->NewStringUTF(i < kDefaults ? defaults[i] : argv[i - kDefaults + 1]);
    env->SetObjectArrayElement(args, i, s);
    env->DeleteLocalRef(s);
  }
  env->CallStaticVoidMethod(cls, mainId, args);
  int rc = 0;
  if (env->ExceptionCheck() != JNI_FALSE) {
    env->ExceptionDescribe();
    rc = 1;
  }
  env->DeleteLocalRef(args);
  env->DeleteLocalRef(stringClass);
  env->DeleteLocalRef(cls);
  // The demo reports its own failures through System.exit; reaching here means
  // it passed, unless the VM complained about the native code.
  vm->DestroyJavaVM();
  if (VmComplained()) {
    std::fprintf(stderr, "demo: the JVM reported a JNI warning or a fatal error\n");
    rc = 1;
  }
  return rc;
}
