// Starts a JVM with checked JNI on the demo's classes and runs the demo. Whatever
// the VM itself prints goes through a hook: a JNI warning or a fatal error fails
// the run even when the Java side thought all was well.
//
// The arguments go to the demo after a default that they may override: the
// simulator built next to this program (--sim). Without --capture, the run goes
// into a new folder of its own under the build tree's runs/ (mode 0700, named by
// the time it started), so that a run by hand never writes over another run's
// files or the captures the tests read. --help and --version print and start
// nothing. Everything that can be checked before the run is checked before
// anything is created: the flags, the form of --connect's HOST:PORT and that its
// host resolves, that --sim names a program. A run that fails before writing
// into the folder made for it (a refused connection, say) removes that folder
// again. Every line it writes about itself starts with "demo_launcher: ".
//
// CW_DEMO_DEBUG=1 in the environment switches the library's debug log on once
// Java has loaded it.
#include <dlfcn.h>
#include <jni.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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
    "  --connect HOST:PORT  run against a gateway_sim that is already running ([v6-address]:PORT too);\n"
    "                       given with --sim, --connect wins\n"
    "  --capture DIR        where the captures and key files go: a folder of no other run (made 0700;\n"
    "                       default: a new folder under " CW_DEMO_RUNS_DIR
    ")\n"
    "  --help, --version    this text, or the version\n"
    "exit status: 0 every step behaved as expected; 1 a step failed, the gateway could not be reached,\n"
    "  the simulator could not be started, or the JVM reported a JNI warning or a fatal error;\n"
    "  2 bad arguments, or a capture folder that holds another run's files\n";

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "demo_launcher: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

[[noreturn]] void runError(const std::string& message) {
  std::fprintf(stderr, "demo_launcher: %s\n", message.c_str());
  std::exit(1);
}

// The host of HOST:PORT or [v6-address]:PORT, as the demo reads it; false when
// `s` is not of that form or the port is not 1 to 65535.
bool splitHostPort(const std::string& s, std::string& host) {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
  const std::string port = s.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const int n = std::atoi(port.c_str());
  if (n < 1 || n > 65535) return false;
  host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty();
}

// The run folder this launcher made, and runs/ when this run made that too:
// removed again at exit when the run failed and left them empty.
std::string gRunFolder;
bool gMadeRunsDir = false;

void removeEmptyRunFolder(int status) {
  if (status == 0 || gRunFolder.empty()) return;
  if (::rmdir(gRunFolder.c_str()) == 0) {
    std::fprintf(stderr, "demo_launcher: the run wrote nothing into %s; removed it\n", gRunFolder.c_str());
    if (gMadeRunsDir) ::rmdir(CW_DEMO_RUNS_DIR);
  }
  gRunFolder.clear();
}

// The demo ends a failed run with System.exit: the VM calls this instead of
// exiting itself.
void JNICALL OnVmExit(jint status) {
  std::fflush(stdout);
  removeEmptyRunFolder(status);
  std::exit(status);
}

// A new folder for one run, named by the time it starts: RUNS/YYYYMMDD-HHMMSS-XXXXXX.
std::string newRunFolder() {
  if (::mkdir(CW_DEMO_RUNS_DIR, 0700) == 0) {
    gMadeRunsDir = true;
  } else if (errno != EEXIST) {
    runError(std::string("cannot create ") + CW_DEMO_RUNS_DIR + ": " + std::strerror(errno));
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string path = std::string(CW_DEMO_RUNS_DIR) + "/" + stamp + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {  // mode 0700
    runError(std::string("cannot create a run folder in ") + CW_DEMO_RUNS_DIR + ": " + std::strerror(errno));
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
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
  // Flags and their values alternate; a flag given twice counts the last time.
  std::string sim = CW_DEMO_GATEWAY_SIM;
  std::string connect;
  bool haveConnect = false;
  bool haveCapture = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (a != "--sim" && a != "--connect" && a != "--capture") usageError("unknown option '" + a + "'");
    if (i + 1 >= argc) usageError(a + " needs a value");
    if (a == "--sim") sim = argv[i + 1];
    if (a == "--connect") connect = argv[i + 1];
    haveConnect = haveConnect || a == "--connect";
    haveCapture = haveCapture || a == "--capture";
  }
  // Checked before anything is created.
  if (haveConnect) {
    std::string host;
    if (!splitHostPort(connect, host)) usageError("--connect takes HOST:PORT, got '" + connect + "'");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) runError("cannot connect to " + connect + ": cannot resolve " + host + ": " + ::gai_strerror(rc));
    ::freeaddrinfo(found);
  } else {
    struct stat st {};
    if (::stat(sim.c_str(), &st) != 0) {
      runError("cannot start the simulator " + sim + ": " + std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
      runError("cannot start the simulator " + sim + ": not a file");
    } else if (::access(sim.c_str(), X_OK) != 0) {
      runError("cannot start the simulator " + sim + ": " + std::strerror(errno));
    }
  }

  std::vector<std::string> demoArgs = {"--sim", CW_DEMO_GATEWAY_SIM};
  if (!haveCapture) {
    gRunFolder = newRunFolder();
    std::printf("capture: %s (a new folder for this run)\n", gRunFolder.c_str());
    std::fflush(stdout);
    demoArgs.insert(demoArgs.end(), {"--capture", gRunFolder});
  }
  for (int i = 1; i < argc; ++i) demoArgs.emplace_back(argv[i]);
  std::string classPath = "-Djava.class.path=" CW_CLASSPATH;
  std::string libraryPath = "-Djava.library.path=" CW_LIBRARY_DIR;
  JavaVMOption options[] = {
      {const_cast<char*>("-Xcheck:jni"), nullptr},
      {const_cast<char*>(classPath.c_str()), nullptr},
      {const_cast<char*>(libraryPath.c_str()), nullptr},
      {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&CaptureVfprintf)},
      {const_cast<char*>("exit"), reinterpret_cast<void*>(&OnVmExit)},
  };
  JavaVMInitArgs vmArgs{};
  vmArgs.version = JNI_VERSION_1_8;
  vmArgs.nOptions = static_cast<jint>(sizeof options / sizeof options[0]);
  vmArgs.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &vmArgs) != JNI_OK) {
    std::fprintf(stderr, "demo_launcher: could not start the JVM\n");
    removeEmptyRunFolder(1);
    return 1;
  }

  // Loading the host class loads the library.
  jclass codec = env->FindClass("com/morvane/velmira/base/util/CodecWarpper");
  if (codec == nullptr) {
    env->ExceptionDescribe();
    removeEmptyRunFolder(1);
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
    removeEmptyRunFolder(1);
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
  removeEmptyRunFolder(rc);
  return rc;
}
