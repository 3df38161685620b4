/*
 * Ties the script's element to MView: view makes one for each element, and the table from
 * properties tells how each value or event block reaches it. A value entry has no event setter and
 * an event entry no value setter. The setters cast without a check, which holds because view makes
 * nothing but MView.
 */
#include "modules/RNPlayerViewManager.h"

#include "modules/MView.h"
#include "platform/script/NativeModule.h"

std::shared_ptr<ui::View> RNPlayerViewManager::view() {
    return MView::create();
}

std::vector<script::ViewManager::Property> RNPlayerViewManager::properties() {
    return {
        {"src", PropType::Dictionary,
         [](ui::View& v, const foundation::Value& value) {
             // Anything but a dictionary, null included, is ignored, so clearing src leaves the
             // present player as it is.
             if (value.isDictionary())
                 static_cast<MView&>(v).setSrc(value.dictionary());
         },
         nullptr},
        {"stop", PropType::Integer,
         [](ui::View& v, const foundation::Value& value) {
             static_cast<MView&>(v).setStop(value.integerValue());
         },
         nullptr},
        {"seek", PropType::Dictionary,
         [](ui::View& v, const foundation::Value& value) {
             if (value.isDictionary())
                 static_cast<MView&>(v).setSeek(value.dictionary());
         },
         nullptr},
        {"onPlayBackEvent", PropType::BubblingEvent, nullptr,
         [](ui::View& v, EventBlock block) { static_cast<MView&>(v).setOnPlayBackEvent(std::move(block)); }},
        {"onChapter", PropType::BubblingEvent, nullptr,
         [](ui::View& v, EventBlock block) { static_cast<MView&>(v).setOnChapter(std::move(block)); }},
        {"onCaptions", PropType::BubblingEvent, nullptr,
         [](ui::View& v, EventBlock block) { static_cast<MView&>(v).setOnCaptions(std::move(block)); }},
        {"onCue", PropType::BubblingEvent, nullptr,
         [](ui::View& v, EventBlock block) { static_cast<MView&>(v).setOnCue(std::move(block)); }},
        {"onCues", PropType::BubblingEvent, nullptr,
         [](ui::View& v, EventBlock block) { static_cast<MView&>(v).setOnCues(std::move(block)); }}};
}

// Stops playback when the element ends, even if something else still holds the view. The argument
// 1 has no meaning of its own, as setStop ignores it.
void RNPlayerViewManager::viewEnded(ui::View& view) {
    if (auto* host = dynamic_cast<MView*>(&view))
        host->setStop(1);
}
