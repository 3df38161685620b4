#pragma once
// AtspiSchema: the interfaces of the desktop's accessibility protocol (AT-SPI 2) that our
// objects answer, as GDBus checks incoming calls against them: Accessible, Component,
// Action, Value, Text, Application and Cache. Only the members we answer are listed; a
// call to any other is refused by GDBus as unknown.
//
// Thread: any (the description is made once and never changes).

typedef struct _GDBusInterfaceInfo GDBusInterfaceInfo;

namespace sys::internal {

struct AtspiSchema {
    // Null when `name` is not one of ours.
    static GDBusInterfaceInfo* interface(const char* name);
};

} // namespace sys::internal
