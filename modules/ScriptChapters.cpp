/*
 * Converts chapters between the script's list of dictionaries and the player's records, keeping
 * the script's order and leaving out single bad entries instead of refusing the list.
 */
#include "modules/ScriptChapters.h"
#include "platform/foundation/Language.h"

#include <cmath>

namespace script_chapters {

namespace {
constexpr std::size_t kMaxChapters = 1000;
}

std::vector<media::Chapter> from(const foundation::Value& list) {
    std::vector<media::Chapter> chapters;
    if (!list.isArray())
        return chapters;
    for (const auto& item : list.array()) {
        // The cap counts chapters kept, so entries that were left out do not use it up.
        if (!item.isDictionary() || chapters.size() >= kMaxChapters)
            continue;
        const auto& d = item.dictionary();
        auto start = d.find("start");
        if (start == d.end() || !start->second.isNumber())
            continue;
        const double at = start->second.doubleValue();
        // NaN needs the finite test, since comparing it with 0 is false either way.
        if (!std::isfinite(at) || at < 0)
            continue;
        auto title = d.find("title");
        const std::string name =
            title != d.end() && !title->second.isNull() ? title->second.description() : "";
        // Numbered by place among the chapters kept: after one kept and one dropped entry, an
        // untitled third becomes number 2.
        const std::string n = std::to_string(chapters.size() + 1);
        chapters.push_back({at, name.empty()
                                    ? foundation::fill(foundation::tr("Chapter {number}"), {{"number", n}})
                                    : name});
    }
    return chapters;
}

foundation::Value toValue(const std::vector<media::Chapter>& chapters) {
    foundation::Array list;
    for (const auto& c : chapters)
        list.push_back(foundation::Value(foundation::Dictionary{{"start", foundation::Value(c.start)},
                                                                {"title", foundation::Value(c.title)}}));
    return foundation::Value(std::move(list));
}

} // namespace script_chapters
