#include "codec/codec_warpper.h"

#include <algorithm>

#include "auth/auth_data.h"
#include "codec/java_util.h"
#include "codec/receive_loop.h"
#include "platform/log.h"
#include "sso/sso_data.h"

using cw::jni::ScopedByteArrayElements;
using cw::jni::ScopedLocalRef;
using cw::jni::ScopedUtfChars;

extern "C" {
CW_EXPORT CCodecWarpper* gCodecWarpper = nullptr;
}

namespace {
constexpr const char* kFromServiceMsgClass = "com/morvane/velmira/base/remote/FromServiceMsg";
}  // namespace

CCodecWarpper::CCodecWarpper(JavaVM* vm)
    : javaVM(vm), callbackObj(nullptr), fromServiceMsgClass(nullptr), maxPackageSize(0x100000) {
  CreateAuthStore();
  maxPackageSize = 0x100000;
  if (g_SimpleUinArray == nullptr) g_SimpleUinArray = new SimpleUinList();
}

CCodecWarpper::~CCodecWarpper() {
  DestroyAuthStore();
  delete g_SimpleUinArray;
  g_SimpleUinArray = nullptr;

  JNIEnv* env = nullptr;
  if (javaVM != nullptr && javaVM->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK &&
      env != nullptr) {
    deleteGlobalRefs(env);
  }
  // Without an environment the references cannot be deleted; they are dropped.
  callbackObj = nullptr;
  fromServiceMsgClass = nullptr;
}

void CCodecWarpper::deleteGlobalRefs(JNIEnv* env) {
  if (callbackObj != nullptr) {
    env->DeleteGlobalRef(callbackObj);
    callbackObj = nullptr;
  }
  if (fromServiceMsgClass != nullptr) {
    env->DeleteGlobalRef(fromServiceMsgClass);
    fromServiceMsgClass = nullptr;
  }
  onResponseId_ = nullptr;
  onInvalidDataId_ = nullptr;
  msgIds_ = FromServiceMsgIds{};
  strings_.clear(env);
}

void CCodecWarpper::init(JNIEnv* env, jobject self, jobject /*initArg*/) {
  // A second init replaces the references of the first.
  deleteGlobalRefs(env);
  callbackObj = env->NewGlobalRef(self);
  if (callbackObj != nullptr) {
    ScopedLocalRef<jclass> cls(env, env->GetObjectClass(callbackObj));
    // A host class without a callback gets no calls of it; the receive path
    // checks for the missing method instead of failing init.
    onResponseId_ = env->GetMethodID(cls.get(), "onResponse", "(Ljava/lang/Object;)V");
    if (onResponseId_ == nullptr) env->ExceptionClear();
    onInvalidDataId_ = env->GetMethodID(cls.get(), "onInvalidData", "(I)V");
    if (onInvalidDataId_ == nullptr) env->ExceptionClear();
  }

  ScopedLocalRef<jclass> msgClass(env, env->FindClass(kFromServiceMsgClass));
  if (!msgClass) return;  // the pending exception goes to the caller of init
  FromServiceMsgIds ids;
  if (!ids.lookUp(env, msgClass.get())) return;  // incompatible class: keep none
  fromServiceMsgClass = static_cast<jclass>(env->NewGlobalRef(msgClass.get()));
  if (fromServiceMsgClass != nullptr) msgIds_ = ids;
}

void CCodecWarpper::setKsid(JNIEnv* env, jclass /*cls*/, jbyteArray array) {
  ksid.clear();
  if (array == nullptr) return;
  ScopedByteArrayElements bytes(env, array);
  if (bytes.pinned()) ksid.assign(bytes.data(), bytes.size());
}

void CCodecWarpper::setUseSimpleHead(JNIEnv* env, jstring uin, unsigned char simple) {
  if (uin == nullptr) {
    CW_LOGE("uin is NULL");
    return;
  }
  ScopedUtfChars chars(env, uin);
  if (chars.c_str() == nullptr) return;
  CW_LOGI("set Simple Uin = %s, Simple %d", chars.c_str(), simple != 0 ? 1 : 0);
  if (g_SimpleUinArray == nullptr) return;
  std::string entry(chars.c_str());
  if (simple != 0) {
    g_SimpleUinArray->push_back(std::move(entry));
  } else {
    auto it = std::find(g_SimpleUinArray->begin(), g_SimpleUinArray->end(), entry);
    if (it != g_SimpleUinArray->end()) g_SimpleUinArray->erase(it);
  }
}

void CCodecWarpper::setAccountKey(JNIEnv* env, jstring uin, jbyteArray b1, jbyteArray b2, jbyteArray b3,
                                  jbyteArray b4, jbyteArray b5, jbyteArray b6, jbyteArray b7, jbyteArray b8,
                                  jstring s9) {
  CW_LOGI("#####setAccountKey begin#####");
  if (uin == nullptr) return;
  ScopedUtfChars uinChars(env, uin);
  if (uinChars.c_str() == nullptr) return;
  CW_LOGI("Uin = %s", uinChars.c_str());

  const jbyteArray arrays[8] = {b1, b2, b3, b4, b5, b6, b7, b8};
  ScopedByteArrayElements pinned[8];
  for (std::size_t i = 0; i < 8; ++i) {
    // A failed pin leaves an exception pending: no further JNI call may be made,
    // so the record is not stored at all rather than stored with a hole.
    if (!pinned[i].acquire(env, arrays[i])) return;
    if (i == 1) CW_LOGI("A2 size = %d", static_cast<int>(pinned[i].size()));
    if (i == 4) CW_LOGI("D2 size = %d", static_cast<int>(pinned[i].size()));
    if (i == 6) CW_LOGI("key size = %d", static_cast<int>(pinned[i].size()));
  }
  ScopedUtfChars extra(env, s9);
  if (s9 != nullptr && extra.c_str() == nullptr) return;

  auto* record = new CAuthData();
  for (std::size_t i = 0; i < 8; ++i) {
    if (pinned[i].pinned()) record->slot(static_cast<AuthSlot>(i)).assign(pinned[i].data(), pinned[i].size());
  }
  if (extra.c_str() != nullptr) record->slot(kAuthExtra8).assign(extra.c_str());
  InsertAuthData(std::string(uinChars.c_str()), record);

  uinChars.release();
  for (auto& p : pinned) p.release();
  extra.release();
  CW_LOGI("#####setAccountKey end  #####");
}

void CCodecWarpper::removeAccountKey(JNIEnv* env, jstring uin) {
  if (uin == nullptr) return;
  ScopedUtfChars chars(env, uin);
  if (chars.c_str() == nullptr) return;
  CW_LOGI("remove Uin %s", chars.c_str());
  RemoveAuthData(std::string(chars.c_str()));
}

void CCodecWarpper::onConnClose() {
  recvBuffer.clear();
  if (g_SimpleUinArray != nullptr) g_SimpleUinArray->clear();
}

bool CCodecWarpper::callInvalidData(JNIEnv* env, int32_t total) {
  if (callbackObj == nullptr || onInvalidDataId_ == nullptr) {
    CW_LOGE("no onInvalidData callback");
    return true;
  }
  // The array forms of the calls into Java: no variable argument list to walk.
  jvalue arg;
  arg.i = total;
  env->CallVoidMethodA(callbackObj, onInvalidDataId_, &arg);
  return env->ExceptionCheck() == JNI_FALSE;
}

bool CCodecWarpper::ParseOtherResp(JNIEnv* env, const CSSOData& frame, int32_t retCode) {
  CW_LOGI("Parse Other Resp");
  if (callbackObj == nullptr || onResponseId_ == nullptr || fromServiceMsgClass == nullptr) {
    CW_LOGE("no callback object or FromServiceMsg class, packet dropped");
    return true;
  }
  ScopedLocalRef<jobject> message(
      env, CJavaUtil::constructFromServiceMsg(env, fromServiceMsgClass, msgIds_, frame.reqHead.appParam1,
                                              frame.reqHead.seq, frame.ssoHead.uin, frame.reqHead.serviceCmd, retCode,
                                              reinterpret_cast<const unsigned char*>(frame.payload.data()),
                                              static_cast<unsigned int>(frame.payload.size()), &strings_));
  if (!message) {
    CW_LOGE("FromServiceMsg not built, packet dropped");
    return true;
  }
  jvalue arg;
  arg.l = message.get();
  env->CallVoidMethodA(callbackObj, onResponseId_, &arg);
  if (env->ExceptionCheck() != JNI_FALSE) {
    CW_LOGE("onResponse threw");
    return false;
  }
  message.reset();
  CW_LOGI("onResponse done");
  return true;
}

namespace {
// Delivers what the receive loop cuts off the stream to the Java callbacks.
class JavaSink final : public cw::PacketSink {
 public:
  JavaSink(CCodecWarpper& owner, JNIEnv* env) : owner_(owner), env_(env) {}
  bool deliver(const CSSOData& frame, bool parsed) override {
    return owner_.ParseOtherResp(env_, frame, parsed ? frame.reqHead.retCode : cw::kResultCodeUndecodable);
  }
  void invalid(int32_t total) override { stopped_ = !owner_.callInvalidData(env_, total); }
  bool stopped() const { return stopped_; }

 private:
  CCodecWarpper& owner_;
  JNIEnv* env_;
  bool stopped_ = false;
};
}  // namespace

int CCodecWarpper::ParseRecvData(JNIEnv* env) {
  JavaSink sink(*this, env);
  return cw::ReceivePass(recvBuffer, maxPackageSize, sink, receiveFrame_);
}

void CCodecWarpper::onReceData(JNIEnv* env, jobject /*receiver*/, jbyteArray data) {
  if (data != nullptr) {
    // Copied once, straight into the buffer's tail: no pinned copy to release.
    const jsize n = env->GetArrayLength(data);
    if (n > 0) {
      const auto count = static_cast<std::size_t>(n);
      env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte*>(recvBuffer.appendSpace(count)));
      recvBuffer.appended(count);
    }
  }
  CW_LOGI("ParseRecvData begin");
  while (ParseRecvData(env) != 0) {
  }
  CW_LOGI("ParseRecvData end");
}

jbyteArray CCodecWarpper::encodeRequest(JNIEnv* env, int seq, jstring imei, jstring serviceCmd, int appParam1,
                                        int appParam2, jstring uin, signed char callerFlag, jbyteArray payload) {
  CW_LOGI("#####encodeRequest begin#####");
  if (serviceCmd == nullptr || uin == nullptr || imei == nullptr) return nullptr;
  // The arguments are read in the order command, uin, payload, imei, each
  // copied once into storage reused from call to call; nothing stays pinned.
  const char* cmdText = cw::jni::ReadModifiedUtf8(env, serviceCmd, units_, cmdText_);
  const char* uinText = cw::jni::ReadModifiedUtf8(env, uin, units_, uinText_);
  CSSOData& frame = requestFrame_;
  frame.reset();
  if (payload != nullptr) {
    // Straight into the frame, which init then leaves alone (no payload given).
    const jsize n = env->GetArrayLength(payload);
    if (n > 0) {
      frame.payload.resize(static_cast<std::size_t>(n));
      env->GetByteArrayRegion(payload, 0, n, reinterpret_cast<jbyte*>(frame.payload.data()));
    }
  }
  const char* imeiText = cw::jni::ReadModifiedUtf8(env, imei, units_, imeiText_);

  frame.init(callerFlag, uinText, seq, appParam1, appParam2, imeiText, ksid, cmdText, nullptr, 0);
  const bool built = frame.serialize(packet_);
  if (!built) {
    CW_LOGE("packet too large for its length word");
    return nullptr;
  }

  const auto size = static_cast<jsize>(packet_.size());
  jbyteArray result = env->NewByteArray(size);
  if (result == nullptr) return nullptr;  // out of memory: the exception goes to the caller
  env->SetByteArrayRegion(result, 0, size, reinterpret_cast<const jbyte*>(packet_.data()));
  CW_LOGI("#####encode end#######");
  return result;
}
