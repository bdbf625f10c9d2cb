#pragma once

#include <jni.h>

#include "platform/export.h"

class CCodecWarpper;

// The process-wide codec: made by JNI_OnLoad, deleted by JNI_OnUnload; every
// native method forwards to it while it exists.
extern "C" {
CW_EXPORT extern CCodecWarpper* gCodecWarpper;
}

// Highest JNI version the VM grants (1.6, 1.4, 1.2, 1.1 tried in that order), or JNI_ERR.
extern "C" int public_OnLoad(JavaVM* vm);
