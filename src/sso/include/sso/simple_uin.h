#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

// The accounts that use the short request head: uins in insertion order,
// duplicates kept, compared whole and byte for byte. The list object is
// exported as g_SimpleUinArray (for tests of null only); it is created,
// changed, read and destroyed only through the functions below, which take the
// list's own lock, so they may run on any thread at any time. They also keep
// the list's length in an atomic that lets Contains skip the lock while the
// list is empty, so a change made to the object directly would go unseen.
using SimpleUinList = std::vector<std::string>;

// Exported data symbol. C linkage keeps its name plain: as a C++ name the
// list's type would add an ABI tag to the symbol.
extern "C" {
CW_EXPORT extern SimpleUinList* g_SimpleUinArray;
}

namespace cw::simple_uin {

// Creates the empty list unless there is one.
void Create();
// Deletes the list; g_SimpleUinArray becomes null.
void Destroy();
// Appends `uin` (a uin added twice is stored twice). Without a list, nothing.
void Add(const std::string& uin);
// Erases the first entry equal to `uin`; later duplicates stay.
void Remove(const std::string& uin);
// Empties the list (a closed connection).
void Clear();
// True when `uin` is listed.
bool Contains(std::string_view uin);

}  // namespace cw::simple_uin
