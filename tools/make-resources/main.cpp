// make-resources: draws the application's image resources (player controls, gesture
// indicators, the animated audio picture) as PNG and GIF files into a folder. They are
// drawn rather than stored so that the icons stay crisp, consistent and editable as code.

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Draw = std::function<void(cairo_t*, double w, double h)>;

// Draws one picture on a transparent surface and saves it as a PNG in `dir`, which must already
// exist. The size reaches `draw` as doubles so that shapes can be given as fractions of it.
// Creation is not checked here: cairo carries an error along in its objects, and it surfaces as a
// failed write below.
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

// Alpha tells the normal look (1) from the pressed one (0.6); the shape is the same in both.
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
    // The bars lie symmetrically: 0.28 of the width is free on either side, with a gap from 0.42
    // to 0.58 between them.
    cairo_rectangle(cr, w * 0.28, h * 0.2, w * 0.14, h * 0.6);
    cairo_rectangle(cr, w * 0.58, h * 0.2, w * 0.14, h * 0.6);
    cairo_fill(cr);
}

// Draws four right angles, one per corner. Both forms use the same squares between a and b; only
// the vertex moves, to the outer end when `outward` is set and to the inner end otherwise.
void corners(cairo_t* cr, double w, double h, bool outward) {
    white(cr);
    cairo_set_line_width(cr, 2.2);
    const double a = 0.18, b = 0.42; // corner arm from a to b of the size
    for (int sx : {0, 1})
        for (int sy : {0, 1}) {
            // x0, y0 is the outer point of this corner, and dx, dy lead from it towards the
            // middle. At width 25 the left arm runs from x = 4.5 to 10.5.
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
    // Each move_to began a separate piece of the path, so one stroke draws all four corners
    // without joining them.
    cairo_stroke(cr);
}

void chevrons(cairo_t* cr, double w, double h, bool forward) {
    white(cr);
    cairo_set_line_width(cr, w * 0.07);
    for (double off : {0.0, 0.22}) {
        // The two directions mirror each other about the middle. At width 60, forward has its
        // arrows from 18 to 28.8 and from 31.2 to 42; back runs from 42 to 31.2 and from 28.8 to
        // 18.
        double x = forward ? w * (0.3 + off) : w * (0.7 - off);
        double tip = forward ? x + w * 0.18 : x - w * 0.18;
        cairo_move_to(cr, x, h * 0.3);
        cairo_line_to(cr, tip, h * 0.5);
        cairo_line_to(cr, x, h * 0.7);
    }
    cairo_stroke(cr);
}

// A GIF of the frames drawn (opaque, on black), every frame shown for `centiseconds`,
// looping. Colours go to a 6×6×6 cube plus 40 greys; LZW codes stay 9 bits wide by
// clearing the table often, which costs size but keeps the writer small.
class GifWriter {
public:
    // Writes the header, the colour table and the loop block straight away, so frames can follow
    // at once. Their surfaces must have the size given here.
    GifWriter(int w, int h)
        : m_w(w)
        , m_h(h) {
        put("GIF89a");
        word(w);
        word(h);
        byte(0xF7); // global table of 256 colours
        byte(0);
        byte(0);
        // The order of this table must match index(): 216 cube colours with blue changing fastest,
        // then greys from entry 216 (black) to 255 (white). A change in one without the other
        // gives wrong colours.
        for (int i = 0; i < 256; ++i) {
            int r, g, b;
            if (i < 216) {
                r = i / 36 * 51, g = i / 6 % 6 * 51, b = i % 6 * 51;
            } else {
                r = g = b = std::min(255, (i - 216) * 255 / 39);
            }
            byte(r), byte(g), byte(b);
        }
        // 0x0B is the length of the eleven-letter name and 0x03 that of the data after it. The
        // zero bytes are written separately because put() stops at the first one.
        put("\x21\xFF\x0BNETSCAPE2.0\x03\x01");
        word(0); // loop for ever
        byte(0);
    }

    // Appends one full-size image. The surface must hold 32-bit pixels, as ARGB32 and RGB24 do,
    // and be at least m_w by m_h, since that many pixels are read.
    void frame(cairo_surface_t* surface, int centiseconds) {
        // Pending drawing has to reach memory before the pixels are read directly.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        put("\x21\xF9\x04");
        byte(0x04); // keep the frame
        word(centiseconds);
        byte(0);
        byte(0);
        byte(0x2C);
        word(0), word(0), word(m_w), word(m_h);
        byte(0);
        // With 8 bits, codes 0 to 255 are colours, 256 clears the table, 257 ends the image, and
        // codes start 9 bits wide.
        byte(8); // minimum code size
        std::vector<std::uint8_t> packed;
        std::uint32_t bits = 0;
        int count = 0;
        // Packs 9-bit codes, lowest bits first. At most 7 bits wait between calls, so `bits` never
        // holds more than 16. The opening 256 puts out a byte 0x00 and leaves a single 1 bit
        // waiting.
        auto code = [&](int c) {
            bits |= static_cast<std::uint32_t>(c) << count;
            count += 9;
            while (count >= 8) {
                packed.push_back(static_cast<std::uint8_t>(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        int sinceClear = 0;
        code(256);
        for (int y = 0; y < m_h; ++y) {
            // The stride is in bytes and may include padding, so the row is found before the cast
            // to pixels.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < m_w; ++x) {
                // A decoder adds a table entry for each code after the first, from 258 on, and
                // would move to 10-bit codes once entry 511 is filled. After 250 codes it has
                // reached only 506, so the clear comes in time.
                if (sinceClear == 250) {
                    code(256);
                    sinceClear = 0;
                }
                code(index(row[x]));
                ++sinceClear;
            }
        }
        code(257);
        // The last byte is filled up with zero bits.
        if (count > 0)
            packed.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        // Data goes out in blocks whose length must fit one byte. A 120 by 120 frame makes 14459
        // codes, or 16267 bytes: 63 blocks of 255 and one of 202.
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            std::size_t n = std::min<std::size_t>(255, packed.size() - at);
            byte(static_cast<int>(n));
            m_out.insert(m_out.end(), packed.begin() + static_cast<long>(at),
                         packed.begin() + static_cast<long>(at + n));
        }
        // An empty block ends the image data; without it a reader would take the next frame's
        // bytes for more pixels.
        byte(0);
    }

    // Adds the closing byte to the buffer, so call it once, after the last frame.
    bool write(const std::string& path) {
        byte(0x3B);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return false;
        bool ok = std::fwrite(m_out.data(), 1, m_out.size(), f) == m_out.size();
        // fclose comes first so that the file is closed even after a short write, and its result
        // counts because buffered data may fail only then.
        return std::fclose(f) == 0 && ok;
    }

private:
    // Finds the table entry for a pixel and ignores its alpha. Equal channels use the finer greys:
    // 51 gives 216 + 8 = 224. Others round to the nearest of six levels: (51, 153, 255) gives
    // levels 1, 3, 5 and entry 36 + 18 + 5 = 59.
    static int index(std::uint32_t argb) {
        int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        if (r == g && g == b)
            return 216 + (r * 39 + 127) / 255;
        auto level = [](int v) { return (v * 5 + 127) / 255; };
        return level(r) * 36 + level(g) * 6 + level(b);
    }
    void byte(int b) { m_out.push_back(static_cast<std::uint8_t>(b)); }
    // GIF stores 16-bit numbers low byte first.
    void word(int w) { byte(w & 0xFF), byte((w >> 8) & 0xFF); }
    void put(const char* text) {
        for (const char* c = text; *c; ++c)
            byte(static_cast<unsigned char>(*c));
    }
    void put(const std::string& text) {
        for (char c : text)
            byte(static_cast<unsigned char>(c));
    }

    int m_w, m_h;
    // The whole file is built in memory and reaches the disk only in write().
    std::vector<std::uint8_t> m_out;
};

// The audio-only picture: a note over an equaliser whose bars rise and fall.
bool writeAudioPicture(const std::string& dir) {
    const int size = 120, frames = 8;
    GifWriter gif(size, size);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
    for (int f = 0; f < frames; ++f) {
        // The surface is reused, so each frame starts by painting it black, or the bars of earlier
        // frames would show through.
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_arc(cr, size / 2.0, size / 2.0, size * 0.46, 0, 2 * M_PI);
        cairo_fill(cr);
        // The note.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_arc(cr, 50, 52, 9, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_rectangle(cr, 56, 22, 4, 31);
        cairo_fill(cr);
        cairo_move_to(cr, 60, 22);
        cairo_curve_to(cr, 70, 26, 74, 32, 70, 42);
        cairo_curve_to(cr, 70, 34, 66, 31, 60, 30);
        cairo_close_path(cr);
        cairo_fill(cr);
        // The equaliser.
        cairo_set_source_rgb(cr, 0.2, 0.6, 1.0);
        for (int bar = 0; bar < 5; ++bar) {
            // Each bar runs three eighths of a cycle ahead of the one to its left. Frame 8 would
            // equal frame 0, so the loop has no jump.
            double phase = (f + bar * 3) * 2 * M_PI / frames;
            // The height swings between 8 and 22; the first bar starts at 15. Taking it from 92
            // below keeps the feet of the bars on one line.
            double h = 8 + 14 * (0.5 + 0.5 * std::sin(phase));
            cairo_rectangle(cr, 35 + bar * 11, 92 - h, 7, h);
        }
        cairo_fill(cr);
        cairo_destroy(cr);
        // Eight frames of 0.12 seconds make a loop of just under a second.
        gif.frame(surface, 12);
    }
    cairo_surface_destroy(surface);
    bool ok = gif.write(dir + "/audio.gif");
    if (!ok)
        std::fprintf(stderr, "make-resources: cannot write %s/audio.gif\n", dir.c_str());
    return ok;
}

} // namespace

// Exit status 2 means wrong usage, 1 that at least one picture could not be written, and 0 that
// all were.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-resources FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    // `&=` does not short-circuit, so after a failure the remaining pictures are still drawn and
    // each failure is reported.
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
            // Keeps the circle as the current path, so that the blue rim below is stroked on the
            // same outline.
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
        // Eight rays, 45 degrees apart, run from 0.32 to 0.45 of the size and leave a gap to the
        // disc, which ends at 0.2.
        for (int i = 0; i < 8; ++i) {
            double a = i * M_PI / 4;
            cairo_move_to(cr, w / 2 + std::cos(a) * w * 0.32, h / 2 + std::sin(a) * h * 0.32);
            cairo_line_to(cr, w / 2 + std::cos(a) * w * 0.45, h / 2 + std::sin(a) * h * 0.45);
        }
        cairo_stroke(cr);
    });
    ok &= writeAudioPicture(dir);
    // The application's icon: a play sign on a lesson card.
    ok &= write(dir, "qvplayer-icon", 256, 256, [](cairo_t* cr, double w, double h) {
        const double r = w * 0.18;
        cairo_new_sub_path(cr);
        // Four quarter circles, clockwise from the top right; cairo joins each to the next with a
        // straight line, which gives the sides of the rounded square, 8 units in from the edge.
        cairo_arc(cr, w - r - 8, r + 8, r, -M_PI / 2, 0);
        cairo_arc(cr, w - r - 8, h - r - 8, r, 0, M_PI / 2);
        cairo_arc(cr, r + 8, h - r - 8, r, M_PI / 2, M_PI);
        cairo_arc(cr, r + 8, r + 8, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, h);
        cairo_pattern_add_color_stop_rgb(bg, 0, 0.23, 0.45, 1.0);
        cairo_pattern_add_color_stop_rgb(bg, 1, 0.12, 0.26, 0.75);
        cairo_set_source(cr, bg);
        cairo_fill(cr);
        // The context holds its own reference to the gradient, so this gives up only ours.
        cairo_pattern_destroy(bg);
        // The lesson card.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
        cairo_rectangle(cr, w * 0.2, h * 0.28, w * 0.6, h * 0.42);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.17, 0.35, 0.9);
        cairo_move_to(cr, w * 0.44, h * 0.37);
        cairo_line_to(cr, w * 0.6, h * 0.49);
        cairo_line_to(cr, w * 0.44, h * 0.61);
        cairo_close_path(cr);
        cairo_fill(cr);
        // A progress line under it.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
        cairo_rectangle(cr, w * 0.2, h * 0.76, w * 0.6, h * 0.035);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1.0, 0.75, 0.2);
        // Covers 0.36 of the 0.6 wide track, so the progress shown is 60 percent.
        cairo_rectangle(cr, w * 0.2, h * 0.76, w * 0.36, h * 0.035);
        cairo_fill(cr);
    });
    return ok ? 0 : 1;
}
