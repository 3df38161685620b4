#pragma once
// RootView: the view a script application's root element lives in. When the host
// changes its size (a resized window, a turned device), the runtime lays the elements out
// again in the next pass of the main loop.
//
// Thread: main thread only. Owned by the host's root controller.

#include "platform/ui/View.h"

namespace script {

class RootView : public ui::View {
public:
    static std::shared_ptr<RootView> create(ui::Rect frame);
    std::string className() const override { return "RootView"; }
    void layoutSubviews() override;

private:
    RootView() = default;
    ui::Size m_announced;
};

} // namespace script
