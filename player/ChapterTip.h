#pragma once
// ChapterTip: the title of the chapter under the progress slider's thumb, in a small dark
// box just above the thumb while the learner drags it, so a place is found by its name.
// Nothing shows for a lesson without chapters or before the first one.
//
// Thread: main thread only. Owned by the control overlay, whose view holds its label.

#include "platform/media/Chapter.h"

#include <memory>
#include <vector>

namespace ui {
class Label;
class View;
} // namespace ui
class QvSlider;

class ChapterTip {
public:
    // The tip is drawn in `host` (the overlay), above everything in it.
    explicit ChapterTip(const std::shared_ptr<ui::View>& host);
    // By start.
    void setChapters(std::vector<media::Chapter> chapters) { m_chapters = std::move(chapters); }
    // Over `slider`'s thumb at `seconds`.
    void show(const QvSlider& slider, double seconds);
    void hide();
    const std::shared_ptr<ui::Label>& label() const { return m_label; }

private:
    std::weak_ptr<ui::View> m_host;
    std::shared_ptr<ui::Label> m_label;
    std::vector<media::Chapter> m_chapters;
};
