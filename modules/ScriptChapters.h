#pragma once
// ScriptChapters: a lesson's chapters as the script gives and receives them: a list of
// {start, title} (start in seconds; entries without a finite start of 0 or more are left
// out, a missing title is numbered).
//
// Thread: main thread (the modules' calls and events).

#include "platform/foundation/Value.h"
#include "platform/media/Chapter.h"

#include <vector>

namespace script_chapters {

std::vector<media::Chapter> from(const foundation::Value& list);
foundation::Value toValue(const std::vector<media::Chapter>& chapters);

} // namespace script_chapters
