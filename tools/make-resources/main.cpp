// make-resources: draws the application's image resources (player controls, gesture
// indicators) as PNG files into a folder. They are drawn rather than stored so that the
// icons stay crisp, consistent and editable as code.

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Draw = std::function<void(cairo_t*, double w, double h)>;

bool write(const std::string& dir, const std::string& name, int w, int h, const Draw& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    draw(cr, w, h);
    cairo_destroy(cr);
    bool ok =
        cairo_surface_write_to_png(surface, (dir + "/" + name + ".png").c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok)
        std::fprintf(stderr, "make-resources: cannot write %s/%s.png\n", dir.c_str(), name.c_str());
    return ok;
}

void white(cairo_t* cr, double alpha = 1) {
    cairo_set_source_rgba(cr, 1, 1, 1, alpha);
}

void play(cairo_t* cr, double w, double h, double alpha) {
    white(cr, alpha);
    cairo_move_to(cr, w * 0.3, h * 0.2);
    cairo_line_to(cr, w * 0.8, h * 0.5);
    cairo_line_to(cr, w * 0.3, h * 0.8);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void pause(cairo_t* cr, double w, double h, double alpha) {
    white(cr, alpha);
    cairo_rectangle(cr, w * 0.28, h * 0.2, w * 0.14, h * 0.6);
    cairo_rectangle(cr, w * 0.58, h * 0.2, w * 0.14, h * 0.6);
    cairo_fill(cr);
}

void corners(cairo_t* cr, double w, double h, bool outward) {
    white(cr);
    cairo_set_line_width(cr, 2.2);
    const double a = 0.18, b = 0.42; // corner arm from a to b of the size
    for (int sx : {0, 1})
        for (int sy : {0, 1}) {
            double x0 = sx ? w * (1 - a) : w * a, y0 = sy ? h * (1 - a) : h * a;
            double dx = sx ? -1 : 1, dy = sy ? -1 : 1;
            double len = (b - a);
            if (outward) {
                cairo_move_to(cr, x0 + dx * w * len, y0);
                cairo_line_to(cr, x0, y0);
                cairo_line_to(cr, x0, y0 + dy * h * len);
            } else {
                double cx = x0 + dx * w * len, cy = y0 + dy * h * len;
                cairo_move_to(cr, x0, cy);
                cairo_line_to(cr, cx, cy);
                cairo_line_to(cr, cx, y0);
            }
        }
    cairo_stroke(cr);
}

void chevrons(cairo_t* cr, double w, double h, bool forward) {
    white(cr);
    cairo_set_line_width(cr, w * 0.07);
    for (double off : {0.0, 0.22}) {
        double x = forward ? w * (0.3 + off) : w * (0.7 - off);
        double tip = forward ? x + w * 0.18 : x - w * 0.18;
        cairo_move_to(cr, x, h * 0.3);
        cairo_line_to(cr, tip, h * 0.5);
        cairo_line_to(cr, x, h * 0.7);
    }
    cairo_stroke(cr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-resources FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    ok &= write(dir, "back-new", 45, 45, [](cairo_t* cr, double w, double h) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1); // a template image: only its shape counts
        cairo_set_line_width(cr, 2.5);
        cairo_move_to(cr, w * 0.58, h * 0.28);
        cairo_line_to(cr, w * 0.38, h * 0.5);
        cairo_line_to(cr, w * 0.58, h * 0.72);
        cairo_stroke(cr);
    });
    ok &= write(dir, "bofang_default", 30, 30, [](cairo_t* cr, double w, double h) { play(cr, w, h, 1); });
    ok &= write(dir, "bofang_press", 30, 30, [](cairo_t* cr, double w, double h) { play(cr, w, h, 0.6); });
    ok &= write(dir, "zanting_default", 30, 30, [](cairo_t* cr, double w, double h) { pause(cr, w, h, 1); });
    ok &= write(dir, "zanting_press", 30, 30, [](cairo_t* cr, double w, double h) { pause(cr, w, h, 0.6); });
    ok &= write(dir, "full_a", 25, 22, [](cairo_t* cr, double w, double h) { corners(cr, w, h, true); });
    ok &= write(dir, "window_a", 25, 22, [](cairo_t* cr, double w, double h) { corners(cr, w, h, false); });
    ok &= write(dir, "shot", 22, 22, [](cairo_t* cr, double w, double h) {
        white(cr);
        cairo_set_line_width(cr, 1.6);
        cairo_rectangle(cr, w * 0.12, h * 0.3, w * 0.76, h * 0.52);
        cairo_move_to(cr, w * 0.35, h * 0.3);
        cairo_line_to(cr, w * 0.42, h * 0.18);
        cairo_line_to(cr, w * 0.58, h * 0.18);
        cairo_line_to(cr, w * 0.65, h * 0.3);
        cairo_stroke(cr);
        cairo_arc(cr, w * 0.5, h * 0.56, w * 0.15, 0, 2 * M_PI);
        cairo_stroke(cr);
    });
    for (const char* name : {"anniu-default-mid", "anniu-press"}) {
        bool pressed = std::string(name) == "anniu-press";
        ok &= write(dir, name, 30, 30, [pressed](cairo_t* cr, double w, double h) {
            cairo_arc(cr, w / 2, h / 2, w * (pressed ? 0.36 : 0.3), 0, 2 * M_PI);
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_fill_preserve(cr);
            cairo_set_source_rgba(cr, 76 / 255.0, 157 / 255.0, 1, 1);
            cairo_set_line_width(cr, 2);
            cairo_stroke(cr);
        });
    }
    ok &= write(dir, "forward", 60, 60, [](cairo_t* cr, double w, double h) { chevrons(cr, w, h, true); });
    ok &= write(dir, "back", 60, 60, [](cairo_t* cr, double w, double h) { chevrons(cr, w, h, false); });
    ok &= write(dir, "sun", 25, 25, [](cairo_t* cr, double w, double h) {
        white(cr);
        cairo_arc(cr, w / 2, h / 2, w * 0.2, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1.8);
        for (int i = 0; i < 8; ++i) {
            double a = i * M_PI / 4;
            cairo_move_to(cr, w / 2 + std::cos(a) * w * 0.32, h / 2 + std::sin(a) * h * 0.32);
            cairo_line_to(cr, w / 2 + std::cos(a) * w * 0.45, h / 2 + std::sin(a) * h * 0.45);
        }
        cairo_stroke(cr);
    });
    return ok ? 0 : 1;
}
