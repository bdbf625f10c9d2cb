#include "codec/from_service_msg.h"

#include "codec/java_text.h"
#include "codec/jni_exception.h"
#include "codec/jni_refs.h"
#include "codec/result_code.h"
#include "platform/log.h"

using cw::jni::DescribeAndClear;
using cw::jni::ScopedLocalRef;

bool FromServiceMsgIds::lookUp(JNIEnv* env, jclass cls) {
  *this = FromServiceMsgIds{};
  ctor = env->GetMethodID(cls, "<init>", "(IILjava/lang/String;Ljava/lang/String;)V");
  if (ctor == nullptr) return false;
  resultCode = env->GetFieldID(cls, "resultCode", "I");
  if (resultCode == nullptr) return false;
  setBusinessFail = env->GetMethodID(cls, "setBusinessFail", "(I)V");
  if (setBusinessFail == nullptr) return false;
  putSornBuffer = env->GetMethodID(cls, "putSornBuffer", "([B)V");
  return putSornBuffer != nullptr;
}

jobject NewFromServiceMsg(JNIEnv* env, jclass cls, const FromServiceMsgIds& ids, int appParam1, int seq,
                          const std::string& uin, const std::string& serviceCmd, int retCode,
                          const unsigned char* payload, unsigned int payloadLen, cw::jni::StringCache* strings) {
  // Local strings are deleted on the way out; cached ones belong to the cache.
  std::string scratch;
  ScopedLocalRef<jstring> uinLocal(env, nullptr);
  ScopedLocalRef<jstring> cmdLocal(env, nullptr);
  // The cached String for `text`, or a local one owned by `local`; null (the
  // exception described and cleared) when none could be made.
  auto javaText = [&](const std::string& text, ScopedLocalRef<jstring>& local) -> jstring {
    jstring made = nullptr;
    if (strings != nullptr) {
      made = strings->get(env, text);
    } else {
      local.reset(env->NewStringUTF(cw::jni::ToModifiedUtf8(text, scratch)));
      made = local.get();
    }
    if (made == nullptr) DescribeAndClear(env);
    return made;
  };
  jstring uinString = javaText(uin, uinLocal);
  if (uinString == nullptr) return nullptr;
  jstring cmdString = javaText(serviceCmd, cmdLocal);
  if (cmdString == nullptr) return nullptr;

  // The array forms of the calls into Java: no variable argument list to walk.
  jvalue args[4];
  args[0].i = appParam1;
  args[1].i = seq;
  args[2].l = uinString;
  args[3].l = cmdString;
  ScopedLocalRef<jobject> message(env, env->NewObjectA(cls, ids.ctor, args));
  if (DescribeAndClear(env) || !message) {
    CW_LOGE("FromServiceMsg construction failed");
    return nullptr;
  }

  const int32_t code = cw::MapResultCode(retCode);
  env->SetIntField(message.get(), ids.resultCode, code);
  if (code != cw::kResultCodeSuccess) {
    jvalue arg;
    arg.i = code;
    env->CallVoidMethodA(message.get(), ids.setBusinessFail, &arg);
    DescribeAndClear(env);
  }
  if (payloadLen != 0) {
    const auto len = static_cast<jsize>(payloadLen);
    ScopedLocalRef<jbyteArray> buffer(env, env->NewByteArray(len));
    if (!buffer) {
      DescribeAndClear(env);
      CW_LOGE("no memory for a payload of %u bytes", payloadLen);
      return nullptr;
    }
    env->SetByteArrayRegion(buffer.get(), 0, len, reinterpret_cast<const jbyte*>(payload));
    jvalue arg;
    arg.l = buffer.get();
    env->CallVoidMethodA(message.get(), ids.putSornBuffer, &arg);
    DescribeAndClear(env);
  }
  return message.release();
}
