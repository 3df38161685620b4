#pragma once
// SubtitleView: the captions over a player's picture: the cues showing, centred at the
// bottom, wrapped to most of the picture's width, white on a dark box (or, without the
// box, white with a dark outline), Chinese and Latin text alike. It covers the picture
// and takes no touches; its text rises above the control bar of the overlay it follows
// and above a message at the player's foot while they show: it looks again whenever a
// toast comes or goes, the overlay shows or hides (refreshInset) or the text changes.
//
// Thread: main thread only. Owned by its player's view tree.

#include "platform/foundation/Language.h"
#include "platform/ui/View.h"

#include <string>

class QvControlView;

class SubtitleView : public ui::View {
public:
    enum class Size { Small, Medium, Large };
    static std::shared_ptr<SubtitleView> create();
    ~SubtitleView() override;
    std::string className() const override { return "QvSubtitleView"; }

    // Pango markup of the cues showing ("" for none), one cue a paragraph.
    void setMarkup(const std::string& markup);
    const std::string& markup() const { return m_markup; }
    void setSize(Size size);
    Size size() const { return m_size; }
    void setBackground(bool box);
    bool hasBackground() const { return m_box; }
    void setBottomInset(double inset);
    // The overlay whose bottom bar the text keeps above while it shows (held weakly).
    void followOverlay(std::weak_ptr<const QvControlView> overlay) { m_overlay = std::move(overlay); }
    // Shows `markup`, clear of the overlay's bar and of a toast on the player.
    void show(const std::string& markup);
    // Places the text above the overlay's bar while the overlay shows, and above a toast
    // on the player (the view this one covers) while one shows.
    void refreshInset();
    static constexpr double kToastGap = 4;
    double bottomInset() const { return m_bottomInset; }
    static constexpr const char* kFailedMessage =
        foundation::N_("Subtitles could not be loaded"); // in the catalogue
    // The text's height as a share of the picture's height.
    static double heightShare(Size size);

    void draw(cairo_t* cr, const ui::Rect& bounds) const override;

protected:
    SubtitleView() = default;

private:
    std::weak_ptr<const QvControlView> m_overlay;
    std::string m_markup;
    Size m_size = Size::Medium;
    bool m_box = true;
    double m_bottomInset = 0;
};
