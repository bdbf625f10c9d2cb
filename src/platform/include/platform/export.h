#pragma once

// Marks the few symbols that form the library's external interface. Everything
// else is hidden (default visibility is hidden and a version script lists the rest).
#define CW_EXPORT __attribute__((visibility("default")))
