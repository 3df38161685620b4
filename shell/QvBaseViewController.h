#pragma once
// QvBaseViewController: the window's root controller. Its view is the script's root
// view; every other screen is presented from the chain that starts here.
//
// Thread: main thread only. Owned by the window.

#include "platform/ui/ViewController.h"

class QvBaseViewController : public ui::ViewController {
public:
    static std::shared_ptr<QvBaseViewController> create();
    bool prefersHomeIndicatorAutoHidden() const override { return true; }

private:
    QvBaseViewController() = default;
};
