#include "platform/script/RootView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptRuntime.h"

namespace script {

std::shared_ptr<RootView> RootView::create(ui::Rect frame) {
    std::shared_ptr<RootView> view(new RootView());
    view->setFrame(frame);
    return view;
}

void RootView::layoutSubviews() {
    if (bounds().size == m_announced)
        return;
    m_announced = bounds().size;
    // Not while the screen is being drawn: the script may change the tree.
    foundation::RunLoop::main().post([] {
        if (auto* runtime = ScriptRuntime::current())
            runtime->layoutIfNeeded();
    });
}

} // namespace script
