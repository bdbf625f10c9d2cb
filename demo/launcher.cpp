// Starts a JVM (with checked JNI) on the demo's classes, switches the library's
// debug log on once Java has loaded it, and runs the demo's main class.
#include <dlfcn.h>
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <main class> [args...]\n", argv[0]);
    return 2;
  }
  std::string classPath = "-Djava.class.path=" CW_DEMO_CLASSPATH;
  std::string libraryPath = "-Djava.library.path=" CW_LIBRARY_DIR;
  JavaVMOption options[] = {
      {const_cast<char*>("-Xcheck:jni"), nullptr},
      {const_cast<char*>(classPath.c_str()), nullptr},
      {const_cast<char*>(libraryPath.c_str()), nullptr},
  };
  JavaVMInitArgs vmArgs{};
  vmArgs.version = JNI_VERSION_1_8;
  vmArgs.nOptions = 3;
  vmArgs.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &vmArgs) != JNI_OK) {
    std::fprintf(stderr, "could not start the JVM\n");
    return 1;
  }

  // Loading the host class loads the library; then turn its log on.
  jclass codec = env->FindClass("com/morvane/velmira/base/util/CodecWarpper");
  if (codec == nullptr) {
    env->ExceptionDescribe();
    return 1;
  }
  env->DeleteLocalRef(codec);
  if (void* lib = dlopen(CW_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD)) {
    if (auto* debug = static_cast<uint8_t*>(dlsym(lib, "gIsDebug"))) *debug = 1;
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
  // The demo reports failure through System.exit; reaching here is success.
  vm->DestroyJavaVM();
  return rc;
}
