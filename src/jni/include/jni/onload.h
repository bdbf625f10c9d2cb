#pragma once

#include <jni.h>

// Highest JNI version the VM grants (1.6, 1.4, 1.2, 1.1 tried in that order), or JNI_ERR.
extern "C" int public_OnLoad(JavaVM* vm);
