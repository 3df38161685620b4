#pragma once
// ReleaseOnMainThread: a shared_ptr deleter for objects of the main thread that other
// threads may hold for a while (a script module that a queued call keeps alive): the
// object is destroyed on the main thread, at once when its last holder lets go there,
// else in the main queue's next pass.
//
// Thread: any.

#include "platform/foundation/RunLoop.h"

namespace foundation {

struct ReleaseOnMainThread {
    template <class T> void operator()(T* object) const {
        if (RunLoop::isMainThread())
            delete object;
        else
            RunLoop::main().post([object] { delete object; });
    }
};

} // namespace foundation
