/*
 * Tells of finished and failed downloads on the desktop, for keys that were given a title. A state
 * change copies the title and the setting under the lock, composes the text on the calling thread
 * and leaves the showing to the main queue. A click on the notice raises the application and hands
 * the key to the callback. Titles must therefore be set before the download ends.
 */
#include "modules/DownloadNotices.h"
#include "platform/foundation/Language.h"

#include "download/HWDownloadConstants.h"
#include "download/HWDownloadModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/system/DesktopNotifier.h"
#include "platform/ui/Application.h"

void DownloadNotices::setTitle(const std::string& key, const std::string& title) {
    std::lock_guard guard(m_lock);
    // An empty title forgets the key, so its later changes give no notice.
    if (title.empty())
        m_titles.erase(key);
    else
        m_titles[key] = title;
}

void DownloadNotices::setWhen(When when) {
    std::lock_guard guard(m_lock);
    m_when = when;
}

// Names match exactly; an unknown one returns false and changes nothing. The lock is taken by the
// overload called, so it must not be held here.
bool DownloadNotices::setWhen(const std::string& when) {
    static const std::map<std::string, When> names = {
        {"background", When::Background}, {"always", When::Always}, {"never", When::Never}};
    auto found = names.find(when);
    if (found == names.end())
        return false;
    setWhen(found->second);
    return true;
}

void DownloadNotices::stateChanged(const HWDownloadModel& model) {
    const bool finished = model.state() == HWDownloadStateFinished;
    if (!finished && model.state() != HWDownloadStateFailed)
        return;
    std::string lesson;
    When when;
    {
        std::lock_guard guard(m_lock);
        auto found = m_titles.find(model.vid());
        if (found == m_titles.end())
            return; // a download the script did not name (a thumbnail, a tool's)
        lesson = found->second;
        when = m_when;
    }
    if (when == When::Never || !sys::DesktopNotifier::shared())
        return;
    const std::string summary = foundation::fill(finished ? foundation::tr("Download finished: {lesson}")
                                                          : foundation::tr("Download failed: {lesson}"),
                                                 {{"lesson", lesson}});
    // Only a failure has a body, the reason; a finish says all in its summary.
    const std::string body = finished ? std::string() : model.failureReason();
    foundation::DispatchQueue::main()->async(
        [weak = weak_from_this(), when, summary, body, key = model.vid()] {
            auto notifier = sys::DesktopNotifier::shared();
            // Whether the application is active is asked when the block runs, not when the
            // download ended, so a user who has just come back to it gets no notice.
            if (!notifier || (when == When::Background && ui::Application::shared().isActive()))
                return;
            notifier->notify(summary, body, [weak, key] {
                ui::Application::shared().raise();
                if (auto self = weak.lock())
                    self->m_opened(key);
            });
        });
}
