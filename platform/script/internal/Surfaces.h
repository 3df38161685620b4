#pragma once
// The surfaces of the bridge: each defines its natives on the object the bridge script is
// handed (`native`), from one table in its own file. Each define function answers false
// with an exception pending when the engine could not take them.
//
//   ModuleSurface   callModule, listen, and `modules` (what each module offers)
//   ElementSurface  createElement, setProps, addChild, removeChild, frame, idOf
//   TimerSurface    setTimer, clearTimer
//   FetchSurface    fetch
//   StorageSurface  storageGet, storageSet
//   ConsoleSurface  log
//   LanguageSurface translate, translatePlural, language, languageSetting, chooseLanguage
//   HostSurface     `host` (taps, drags, screenshots, the view tree, print, exit)
//
// Thread: the script runtime's (main) thread, inside its realm.

#include "platform/foundation/Value.h"

#include <jsapi.h>

#include <memory>

namespace script {
class Element;
}

namespace script::internal {

bool defineModules(JSContext* cx, JS::HandleObject native);
bool defineElements(JSContext* cx, JS::HandleObject native);
bool defineTimers(JSContext* cx, JS::HandleObject native);
bool defineFetch(JSContext* cx, JS::HandleObject native);
bool defineStorage(JSContext* cx, JS::HandleObject native);
bool defineConsole(JSContext* cx, JS::HandleObject native);
bool defineLanguage(JSContext* cx, JS::HandleObject native);
bool defineAppearance(JSContext* cx, JS::HandleObject native);
bool defineHost(JSContext* cx, JS::HandleObject native);

// Makes the modules and view managers the runtime's options list (a second one of the
// same script name is refused, with an error in the log).
void makeModules(JSContext* cx);
// The script's handle of element `id`, and the element behind a handle (null with an
// exception pending when it is not one, or has ended).
JSObject* newElementHandle(JSContext* cx, int id);
std::shared_ptr<Element> elementOf(JSContext* cx, JS::HandleValue handle);
// The native view tree of the key window and what is shown above it.
foundation::Value viewTree();

} // namespace script::internal
