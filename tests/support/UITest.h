#pragma once
// UITest: a fresh application on a headless 375 × 667 portrait screen, under the manual
// clock of MainLoopTest, with a key window whose root controller is `root`.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/MainLoopTest.h"

namespace testing_support {

class UITest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        ui::Application::shared().resetForTesting();
        ui::Device::currentDevice().setOrientation(1);
        ui::Screen::mainScreen().setSize({375, 667});
        ui::Screen::mainScreen().setBrightness(1.0);
        host = std::make_unique<ui::HeadlessHost>(ui::Size{375, 667});
        window = ui::Window::create(ui::Screen::mainScreen().bounds());
        root = ui::ViewController::create();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        ui::Application::shared().resetForTesting();
        MainLoopTest::TearDown();
    }
    // Lays out and runs what is due, as one pass of the host would.
    void settle() {
        loop().runUntilIdle();
        window->layoutIfNeeded();
    }

    std::unique_ptr<ui::HeadlessHost> host;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
};

} // namespace testing_support
