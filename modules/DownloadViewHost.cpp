/*
 * Fills in the hooks through which the download manager reaches the user interface, and install
 * hands them over. The alert and the background session's end are posted to the main queue, so the
 * window and the delegate are looked up when the block runs, not when the hook is called. The
 * system version is read once, when the host is made.
 */
#include "modules/DownloadViewHost.h"
#include "platform/foundation/Language.h"

#include "download/HWDownloadManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "util/HWProgressHUD.h"

namespace download_view_host {

DownloadHost make() {
    DownloadHost host;
    host.showMessage = [](const std::string& message, double seconds) {
        HWProgressHUD::showMessage(message, seconds);
    };
    host.showAlert = [](const std::string& message) {
        foundation::DispatchQueue::main()->async([message] {
            auto delegate = ui::Application::shared().delegate();
            auto window = delegate ? delegate->window() : nullptr;
            ui::ViewController* top = window ? window->rootViewController().get() : nullptr;
            // Climbs to the last controller in the chain, since one that already presents another
            // cannot present the alert: if the root presents A and A presents B, the alert goes
            // over B.
            while (top && top->presentedViewController())
                top = top->presentedViewController();
            if (!top) {
                foundation::log(foundation::LogLevel::Warn, "提示: ", message);
                return;
            }
            auto alert = ui::AlertController::create(foundation::tr("Notice"), message);
            alert->addAction({foundation::tr("OK"), ui::AlertActionStyle::Cancel, nullptr});
            top->presentViewController(alert, true);
        });
    };
    host.backgroundEventsFinished = [] {
        foundation::DispatchQueue::main()->async([] {
            auto delegate = ui::Application::shared().delegate();
            if (!delegate)
                return;
            if (auto handler = delegate->backgroundSessionCompletionHandler()) {
                // Cleared before it runs, so that a second end of events finds no handler and does
                // not call this one again.
                delegate->setBackgroundSessionCompletionHandler(nullptr);
                handler();
            }
        });
    };
    host.systemVersion = ui::Device::currentDevice().systemVersion();
    return host;
}

void install() {
    HWDownloadManager::setHost(make());
}

} // namespace download_view_host
