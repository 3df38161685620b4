#pragma once
// RNPlayerViewManager: the view component RNPlayerView. One MView per element, with the
// properties src (dictionary), stop (integer) and onPlayBackEvent (bubbling event).
//
// Thread: main thread only. One per runtime.

#include "platform/script/ViewManager.h"

class RNPlayerViewManager : public script::ViewManager {
public:
    std::string className() const override { return "RNPlayerViewManager"; }
    std::shared_ptr<ui::View> view() override;
    std::vector<Property> properties() override;
    void viewEnded(ui::View& view) override;
};
