#pragma once

#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jt {

using Bytes = std::vector<uint8_t>;

JavaVM* Vm();
JNIEnv* Env();

// Everything the JVM printed through its vfprintf hook since the last call.
std::string TakeJvmOutput();

// Symbols of the libcodecwrapper.so the JVM loaded.
void* LibSymbol(const char* name);
template <typename T>
T* Sym(const char* name) {
  return static_cast<T*>(LibSymbol(name));
}

// The test VM's JVMTI (able to tag objects, as heap walks need), or null.
jvmtiEnv* Jvmti();

// While alive, the JNI functions of every thread are a copy of the VM's own
// in which `edit` replaced some. The replacements reach the VM's own
// functions through Original(). One at a time.
class JniFunctionsReplaced {
 public:
  explicit JniFunctionsReplaced(const std::function<void(JNINativeInterface_& table)>& edit);
  ~JniFunctionsReplaced();
  JniFunctionsReplaced(const JniFunctionsReplaced&) = delete;
  JniFunctionsReplaced& operator=(const JniFunctionsReplaced&) = delete;

  static const JNINativeInterface_& Original();

 private:
  jniNativeInterface* original_ = nullptr;
};

// Destroys the library's wrapper and creates a fresh one, as an unload and a
// new load would.
void ReloadWrapper();
void UnloadWrapper();

// Captures what the library writes to stderr (its log lines) while alive.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string finish();

 private:
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

// A CodecWarpper instance with a recording listener, driven from C++.
class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void init();
  std::optional<Bytes> encode(int seq, const char* imei, const char* cmd, int appParam1, int appParam2, const char* uin,
                              int8_t callerFlag, const Bytes* payload);
  void receive(const Bytes& data);
  void receiveNull();
  void connClose();
  static void setKsid(const Bytes* ksid);
  void simpleHead(const char* uin, bool simple);
  void setMax(int size);
  int getMax();
  void setAccountKey(const char* uin, const std::vector<std::optional<Bytes>>& arrays, const char* s9);
  void removeAccountKey(const char* uin);

  // The callbacks recorded since the last call, one line each.
  std::string events();
  void setResponseAction(const char* action);
  void setInvalidAction(const char* action);
  std::optional<Bytes> encodedInCallback();
  // A pending Java exception's message, cleared; empty when none.
  std::string takeException();

  jobject codec() const { return codec_; }
  jobject listener() const { return listener_; }

 private:
  JNIEnv* env_;
  jobject listener_ = nullptr;
  jobject codec_ = nullptr;
};

jbyteArray ToJava(JNIEnv* env, const Bytes& b);
Bytes FromJava(JNIEnv* env, jbyteArray a);

// Base fixture: a fresh wrapper, a Host that called init, and a check after
// each test that the JVM printed no JNI warning.
class JniTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new wrapper, as after a fresh load, with its host object initialised.
  void FreshWrapper();
  JNIEnv* env = nullptr;
  std::optional<Host> host;
};

}  // namespace jt
