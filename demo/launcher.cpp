// Starts a JVM with checked JNI on the demo's classes and runs the demo's main
// class. Whatever the VM itself prints goes through a hook: a JNI warning or a
// fatal error fails the run even when the Java side thought all was well.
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
  return gVmOutput.find("WARNING") != std::string::npos || gVmOutput.find("FATAL") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <main class> [args...]\n", argv[0]);
    return 2;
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

  std::string mainClass = argv[1];
  for (char& c : mainClass) {
    if (c == '.') c = '/';
  }
  jclass cls = env->FindClass(mainClass.c_str());
  jmethodID mainId = cls != nullptr ? env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V") : nullptr;
  if (mainId == nullptr) {
    env->ExceptionDescribe();
    return 1;
  }
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray args = env->NewObjectArray(argc - 2, stringClass, nullptr);
  for (int i = 2; i < argc; ++i) {
    jstring s = env->NewStringUTF(argv[i]);
    env->SetObjectArrayElement(args, i - 2, s);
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
