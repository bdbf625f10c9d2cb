#pragma once

#include <jni.h>

#include <string>

#include "codec/string_cache.h"

// The Java message (FromServiceMsg) of one received packet.

// Method and field IDs of the FromServiceMsg class, looked up once per class.
struct FromServiceMsgIds {
  jmethodID ctor = nullptr;
  jfieldID resultCode = nullptr;
  jmethodID setBusinessFail = nullptr;
  jmethodID putSornBuffer = nullptr;

  // Looks all four up on `cls`. False (with a pending exception) when one is missing.
  bool lookUp(JNIEnv* env, jclass cls);
};

// Makes and fills one FromServiceMsg: constructor (appParam1, seq, uin, command),
// resultCode, setBusinessFail when the mapped code is not 1000, putSornBuffer
// when there is a payload. The uin and command strings come from `strings`.
// Returns a local reference for the caller to delete, or null when the VM
// could not make the object or its parts (no exception is left pending then:
// it has been described to the log and cleared).
jobject NewFromServiceMsg(JNIEnv* env, jclass cls, const FromServiceMsgIds& ids, int appParam1, int seq,
                          const std::string& uin, const std::string& serviceCmd, int retCode,
                          const unsigned char* payload, unsigned int payloadLen, cw::jni::StringCache& strings);
