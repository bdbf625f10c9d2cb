#include "jni/onload.h"

#include "codec/codec_warpper.h"
#include "platform/export.h"

extern "C" {
CW_EXPORT CCodecWarpper* gCodecWarpper = nullptr;
}

extern "C" int public_OnLoad(JavaVM* vm) {
  static constexpr jint kVersions[] = {JNI_VERSION_1_6, JNI_VERSION_1_4, JNI_VERSION_1_2, JNI_VERSION_1_1};
  for (jint version : kVersions) {
    void* env = nullptr;
    if (vm->GetEnv(&env, version) == JNI_OK) return version;
  }
  return JNI_ERR;
}

extern "C" CW_EXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  const int version = public_OnLoad(vm);
  // The wrapper is created whatever the probe found; a VM that grants no
  // version refuses the library anyway.
  try {
    if (gCodecWarpper == nullptr) gCodecWarpper = new CCodecWarpper(vm);
  } catch (...) {
    // Out of memory at load: nothing may unwind into the VM, and a library
    // without its wrapper is refused.
    return JNI_ERR;
  }
  return version;
}

extern "C" CW_EXPORT void JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  delete gCodecWarpper;
  gCodecWarpper = nullptr;
}
