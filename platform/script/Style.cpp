/*
 * Turns a script's loosely typed style dictionary into the typed fields that layout and drawing
 * read. Style::read() starts from defaults and walks the dictionary once, passing each value to a
 * small converter that answers an empty optional when the kind or spelling is wrong; that
 * emptiness is what puts the key in the returned list. Sizes stay symbolic as a Dimension until
 * layout knows the parent and calls resolve(). Nothing is kept between calls, so a new read()
 * carries nothing over from the one before.
 */
#include "platform/script/Style.h"

#include "platform/foundation/URLEscaping.h"

#include <cstdlib>

namespace script {

namespace {

// A plain number means points, and bools are refused so that true cannot pass as a size of 1.
// "auto" gives a default Dimension, which is a successful read, while an empty optional means the
// value was unusable.
std::optional<Dimension> dimension(const foundation::Value& v) {
    if (v.isNumber() && v.kind() != foundation::Value::Kind::Bool)
        return Dimension{Dimension::Kind::Points, v.doubleValue()};
    if (v.isText()) {
        const std::string& t = v.text();
        if (t == "auto")
            return Dimension{};
        if (!t.empty() && t.back() == '%') {
            char* end = nullptr;
            double n = std::strtod(t.c_str(), &end);
            // The number must end exactly at the percent sign: "50%" stops at index 2 of 3
            // characters and is taken, while "50px%" also stops at 2 but has 5 characters, so it
            // is refused.
            if (end == t.c_str() + t.size() - 1)
                return Dimension{Dimension::Kind::Percent, n};
        }
    }
    return std::nullopt;
}

std::optional<double> number(const foundation::Value& v) {
    if (v.isNumber() && v.kind() != foundation::Value::Kind::Bool)
        return v.doubleValue();
    return std::nullopt;
}

std::optional<ui::EdgeInsets> edges(const foundation::Value& v) {
    if (auto n = number(v))
        return ui::EdgeInsets{*n, *n, *n, *n};
    if (!v.isDictionary())
        return std::nullopt;
    // The pair keys are applied before the single sides, so the more specific key wins whatever
    // the order in the dictionary: {horizontal: 8, left: 2} gives left 2 and right 8.
    ui::EdgeInsets e;
    auto side = [&](const char* key, double& out) {
        if (auto n = number(v[key]))
            out = *n;
    };
    side("horizontal", e.left);
    side("horizontal", e.right);
    side("vertical", e.top);
    side("vertical", e.bottom);
    side("top", e.top);
    side("left", e.left);
    side("bottom", e.bottom);
    side("right", e.right);
    return e;
}

int hexDigit(char c) {
    return foundation::hexDigitValue(static_cast<unsigned char>(c));
}

} // namespace

// Points ignore the parent. A negative parent is how layout says that the size is not known yet,
// and a percentage then has no answer: 50 percent of 200 is 100, but of -1 it is none, and the
// caller falls back to the natural size.
std::optional<double> Dimension::resolve(double parent) const {
    switch (kind) {
    case Kind::Points:
        return value;
    case Kind::Percent:
        if (parent < 0)
            return std::nullopt;
        return parent * value / 100.0;
    case Kind::Auto:
        break;
    }
    return std::nullopt;
}

std::optional<ui::Color> parseColor(const std::string& text) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
        return std::nullopt;
    // Alpha starts at 255, so the short form without alpha digits comes out opaque.
    double parts[4] = {0, 0, 0, 255};
    // The accepted lengths leave an even count of digits after the '#', so text[i + 1] stays in
    // range and k ends at 2 or 3. For "#FF8000" the parts are 255, 128 and 0, giving 1, about 0.5
    // and 0.
    for (std::size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        parts[k] = hi * 16 + lo;
    }
    return ui::Color{parts[0] / 255, parts[1] / 255, parts[2] / 255, parts[3] / 255};
}

// A refused key leaves its field at the default and does not stop the rest from being read.
std::vector<std::string> Style::read(const foundation::Dictionary& style) {
    *this = Style{};
    std::vector<std::string> unused;
    for (const auto& [key, v] : style) {
        bool used = true;
        if (key == "width" || key == "height") {
            if (auto d = dimension(v))
                (key == "width" ? width : height) = *d;
            else
                used = false;
        } else if (key == "flex") {
            // Negative values are refused because layout divides the free space by the sum of the
            // flex values, and a negative one would give shares of the wrong sign.
            if (auto n = number(v); n && *n >= 0)
                flex = *n;
            else
                used = false;
        } else if (key == "direction") {
            used = v.isText() && (v.text() == "row" || v.text() == "column");
            row = used && v.text() == "row";
        } else if (key == "padding" || key == "margin") {
            if (auto e = edges(v))
                (key == "padding" ? padding : margin) = *e;
            else
                used = false;
        } else if (key == "gap") {
            if (auto n = number(v))
                gap = *n;
            else
                used = false;
        } else if (key == "align") {
            const std::string t = v.isText() ? v.text() : "";
            if (t == "stretch")
                align = Align::Stretch;
            else if (t == "start")
                align = Align::Start;
            else if (t == "center")
                align = Align::Center;
            else if (t == "end")
                align = Align::End;
            else
                used = false;
        } else if (key == "justify") {
            const std::string t = v.isText() ? v.text() : "";
            if (t == "start")
                justify = Justify::Start;
            else if (t == "center")
                justify = Justify::Center;
            else if (t == "end")
                justify = Justify::End;
            else if (t == "space-between")
                justify = Justify::SpaceBetween;
            else
                used = false;
        } else if (key == "position") {
            used = v.isText() && (v.text() == "absolute" || v.text() == "relative");
            absolute = used && v.text() == "absolute";
        } else if (key == "left" || key == "top" || key == "right" || key == "bottom") {
            // Stored even when empty, because layout tells an unset edge from an edge of 0: the
            // first has no effect, the second pins the child to that side.
            auto n = number(v);
            used = n.has_value();
            (key == "left" ? left : key == "top" ? top : key == "right" ? right : bottom) = n;
        } else if (key == "backgroundColor" || key == "color") {
            auto c = v.isText() ? parseColor(v.text()) : std::nullopt;
            used = c.has_value();
            (key == "color" ? color : backgroundColor) = c;
        } else if (key == "borderRadius") {
            if (auto n = number(v))
                borderRadius = *n;
            else
                used = false;
        } else if (key == "opacity") {
            if (auto n = number(v))
                opacity = *n;
            else
                used = false;
        } else if (key == "hidden") {
            // Converted from whatever kind the value has, so this key is never answered as unused.
            hidden = v.boolValue();
        } else if (key == "fontSize") {
            fontSize = number(v);
            used = fontSize.has_value();
        } else if (key == "fontWeight") {
            used = v.isText() && (v.text() == "bold" || v.text() == "normal");
            bold = used && v.text() == "bold";
        } else if (key == "textAlign") {
            const std::string t = v.isText() ? v.text() : "";
            used = t == "left" || t == "center" || t == "right";
            // An unknown word is reported and also falls back to 0, which is left.
            textAlign = t == "center" ? 1 : t == "right" ? 2 : 0;
        } else if (key == "numberOfLines") {
            // The fraction is dropped, so 2.7 becomes 2.
            if (auto n = number(v); n && *n >= 0)
                numberOfLines = static_cast<int>(*n);
            else
                used = false;
        } else {
            used = false;
        }
        if (!used)
            unused.push_back(key);
    }
    return unused;
}

} // namespace script
