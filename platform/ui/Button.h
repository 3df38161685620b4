#pragma once
// Button: a control showing an image and/or a title per state (normal, highlighted,
// selected, disabled), falling back to the normal state's. A tint colour recolours
// images that are marked as templates.
//
// Thread: main thread only.

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

#include <map>

namespace ui {

class Button : public Control {
public:
    static std::shared_ptr<Button> create(Rect frame = {});
    std::string className() const override { return "UIButton"; }

    void setImage(std::shared_ptr<Image> image, unsigned state = StateNormal);
    std::shared_ptr<Image> image(unsigned state) const;
    std::shared_ptr<Image> currentImage() const { return image(this->state()); }
    // A template image draws in the tint colour.
    void setImageIsTemplate(bool isTemplate);
    void setTintColor(Color color);
    Color tintColor() const { return m_tint; }

    void setTitle(std::string title, unsigned state = StateNormal);
    std::string title(unsigned state) const;
    std::string currentTitle() const { return title(this->state()); }
    void setTitleColor(Color color, unsigned state = StateNormal);
    Color titleColor(unsigned state) const;
    void setTitleFont(Font font);
    // The image at its own size, shrunk to fit a smaller button (the default); or grown
    // too, to fill a larger one (controls that grow with a large screen).
    void setImageGrows(bool grows);
    Font titleFont() const { return m_font; }

    std::optional<Size> intrinsicContentSize() const override;
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    Button() = default;

private:
    template <class T> static const T* lookup(const std::map<unsigned, T>& table, unsigned state);

    std::map<unsigned, std::shared_ptr<Image>> m_images;
    std::map<unsigned, std::string> m_titles;
    std::map<unsigned, Color> m_titleColors;
    Font m_font = Font::systemFont(15);
    bool m_imageGrows = false;
    Color m_tint{0, 122.0 / 255, 1, 1};
    bool m_template = false;
};

} // namespace ui
