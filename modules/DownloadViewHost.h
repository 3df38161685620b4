#pragma once
// DownloadViewHost: the download manager's host in the application (see DownloadHost):
// messages in the progress HUD, alerts ("提示", the message, "确定") over the top-most
// screen, the background session's end to the application delegate's stored handler, and
// the device's system version.
//
// Thread: made anywhere; its hooks move to the main queue themselves.

#include "download/DownloadHost.h"

namespace download_view_host {

DownloadHost make();
// HWDownloadManager::setHost(make()).
void install();

} // namespace download_view_host
