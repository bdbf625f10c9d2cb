#include "codec/from_service_msg.h"

#include <cstdint>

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

// The steps of a message, in the order they reach Java. Each step that calls
// into Java checks for an exception right after the call, and describes and
// clears it, so that the next JNI call is legal. The array forms of the calls
// are used throughout: no variable argument list to walk.
namespace {

// The kept String of `text`: owned by the cache, never deleted here. Null (the
// exception described and cleared) when none could be made.
jstring KeptText(JNIEnv* env, cw::jni::StringCache& strings, const std::string& text) {
  jstring made = strings.get(env, text);
  if (made == nullptr) DescribeAndClear(env);
  return made;
}

// The constructor, with the message's uin and command. Null when the VM made
// no object or the constructor threw.
jobject Construct(JNIEnv* env, jclass cls, const FromServiceMsgIds& ids, int appParam1, int seq, jstring uin,
                  jstring serviceCmd) {
  jvalue args[4];
  args[0].i = appParam1;
  args[1].i = seq;
  args[2].l = uin;
  args[3].l = serviceCmd;
  ScopedLocalRef<jobject> message(env, env->NewObjectA(cls, ids.ctor, args));
  if (DescribeAndClear(env) || !message) {
    CW_LOGE("FromServiceMsg construction failed");
    return nullptr;
  }
  return message.release();
}

// resultCode, then setBusinessFail with the same code unless it is success.
// Neither stops the message: a throwing setBusinessFail still leaves it delivered.
void SetResult(JNIEnv* env, jobject message, const FromServiceMsgIds& ids, int32_t code) {
  env->SetIntField(message, ids.resultCode, code);
  if (code == cw::kResultCodeSuccess) return;
  jvalue arg;
  arg.i = code;
  env->CallVoidMethodA(message, ids.setBusinessFail, &arg);
  DescribeAndClear(env);
}

// The payload as a new byte array, handed over through putSornBuffer. False
// when the VM could not make the array: the message is then not delivered.
bool PutPayload(JNIEnv* env, jobject message, const FromServiceMsgIds& ids, const unsigned char* payload,
                unsigned int payloadLen) {
  const auto len = static_cast<jsize>(payloadLen);
  ScopedLocalRef<jbyteArray> buffer(env, env->NewByteArray(len));
  if (!buffer) {
    DescribeAndClear(env);
    CW_LOGE("no memory for a payload of %u bytes", payloadLen);
    return false;
  }
  env->SetByteArrayRegion(buffer.get(), 0, len, reinterpret_cast<const jbyte*>(payload));
  jvalue arg;
  arg.l = buffer.get();
  env->CallVoidMethodA(message, ids.putSornBuffer, &arg);
  DescribeAndClear(env);
  return true;
}

}  // namespace

jobject NewFromServiceMsg(JNIEnv* env, jclass cls, const FromServiceMsgIds& ids, int appParam1, int seq,
                          const std::string& uin, const std::string& serviceCmd, int retCode,
                          const unsigned char* payload, unsigned int payloadLen, cw::jni::StringCache& strings) {
  // The cache keeps the string one call returned through the next, so both
  // are valid together.
  jstring uinString = KeptText(env, strings, uin);
  if (uinString == nullptr) return nullptr;
  jstring cmdString = KeptText(env, strings, serviceCmd);
  if (cmdString == nullptr) return nullptr;

  ScopedLocalRef<jobject> message(env, Construct(env, cls, ids, appParam1, seq, uinString, cmdString));
  if (!message) return nullptr;
  SetResult(env, message.get(), ids, cw::MapResultCode(retCode));
  if (payloadLen != 0 && !PutPayload(env, message.get(), ids, payload, payloadLen)) return nullptr;
  return message.release();
}
