// Starts a JVM with checked JNI on the demo's classes and runs the demo. Whatever
// the VM itself prints goes through a hook: a JNI warning or a fatal error fails
// the run even when the Java side thought all was well.
//
// The arguments go to the demo after a default that they may override: the
// simulator built next to this program (--sim). Without --capture, the run goes
// into a new folder of its own under the build tree's runs/ (mode 0700, named by
// the time it started), so that a run by hand never writes over another run's
// files or the captures the tests read. --help and --version print and start
// nothing; bad arguments are refused before anything is created. Every line it
// writes about itself starts with "demo_launcher: ".
//
// CW_DEMO_DEBUG=1 in the environment switches the library's debug log on once
// Java has loaded it.
#include <dlfcn.h>
#include <jni.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "gateway_peer/tools_version.h"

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
    "  --capture DIR        where the captures and key files go: a folder of no other run (made 0700;\n"
    "                       default: a new folder under " CW_DEMO_RUNS_DIR
    ")\n"
    "  --help, --version    this text, or the version\n";

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "demo_launcher: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// A new folder for one run, named by the time it starts: RUNS/YYYYMMDD-HHMMSS-XXXXXX.
std::string newRunFolder() {
  if (::mkdir(CW_DEMO_RUNS_DIR, 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "demo_launcher: cannot create %s: %s\n", CW_DEMO_RUNS_DIR, std::strerror(errno));
    std::exit(1);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string path = std::string(CW_DEMO_RUNS_DIR) + "/" + stamp + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {  // mode 0700
    std::fprintf(stderr, "demo_launcher: cannot create a run folder in %s: %s\n", CW_DEMO_RUNS_DIR,
                 std::strerror(errno));
    std::exit(1);
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  bool haveCapture = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("demo_launcher %s\n", gateway::kToolsVersion);
      return 0;
    }
  }
  // Flags and their values alternate.
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (a != "--sim" && a != "--connect" && a != "--capture") usageError("unknown argument '" + a + "'");
    if (i + 1 >= argc) usageError(a + " needs a value");
    haveCapture = haveCapture || a == "--capture";
  }
  std::vector<std::string> demoArgs = {"--sim", CW_DEMO_GATEWAY_SIM};
  if (!haveCapture) {
    const std::string folder = newRunFolder();
    std::printf("capture: %s (a new folder for this run)\n", folder.c_str());
    std::fflush(stdout);
    demoArgs.insert(demoArgs.end(), {"--capture", folder});
  }
  for (int i = 1; i < argc; ++i) demoArgs.emplace_back(argv[i]);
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
    std::fprintf(stderr, "demo_launcher: could not start the JVM\n");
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
  const auto count = static_cast<jsize>(demoArgs.size());
  jobjectArray args = env->NewObjectArray(count, stringClass, nullptr);
  for (jsize i = 0; i < count; ++i) {
    jstring s = env->NewStringUTF(demoArgs[static_cast<std::size_t>(i)].c_str());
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
    std::fprintf(stderr, "demo_launcher: the JVM reported a JNI warning or a fatal error\n");
    rc = 1;
  }
  return rc;
}
