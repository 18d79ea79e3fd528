/*
 * Keeps two atomic counts, of objects and of locks; ModuleCanUnloadNow loads one after the other
 * and answers S_OK when both are zero.
 */
#include "boundary/objects/object.h"

namespace boundary {
namespace {
std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_locks{0};
}  // namespace

void ModuleObjectCreated() {
  ++g_objects;
}
void ModuleObjectDestroyed() {
  --g_objects;
}
void ModuleLock() {
  ++g_locks;
}
void ModuleUnlock() {
  --g_locks;
}
int32_t ModuleObjectCount() {
  return g_objects.load();
}
HRESULT ModuleCanUnloadNow() {
  return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

}  // namespace boundary
