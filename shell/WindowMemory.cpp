/*
 * Stores the window's placement as one line of five whole numbers: x, y, width, height and 1 for
 * maximised, as in 100 50 1280 800 0. keep() writes them and recall() reads them in the same
 * order, so the two must change together.
 */
#include "shell/WindowMemory.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <cstdio>
#include <fstream>

namespace WindowMemory {

namespace {

std::string file() {
    return foundation::Paths::stateDirectory() + "/window";
}

} // namespace

ui::WindowPlacement recall() {
    ui::WindowPlacement p;
    std::ifstream in(file());
    int x = 0, y = 0, w = 0, h = 0, maximized = 0;
    // One missing or non-numeric field gives up the whole placement, with p still at its default.
    if (!(in >> x >> y >> w >> h >> maximized))
        return p;
    // A size no desktop window has is a damaged file: the default instead.
    if (w < 200 || h < 200 || w > 16384 || h > 16384)
        return p;
    p.size = {double(w), double(h)};
    p.position = ui::Point{double(x), double(y)};
    p.maximized = maximized == 1;
    return p;
}

void keep(const ui::WindowPlacement& p) {
    // Without a size nothing is written, and the file of an earlier run stays.
    if (p.size.width <= 0 || p.size.height <= 0)
        return;
    foundation::Paths::ensureDirectory(foundation::Paths::stateDirectory());
    std::ofstream out(file(), std::ios::trunc);
    // The casts cut fractions, 1280.75 becoming 1280, because recall() reads integers.
    out << int(p.position ? p.position->x : 0) << ' ' << int(p.position ? p.position->y : 0) << ' '
        << int(p.size.width) << ' ' << int(p.size.height) << ' ' << (p.maximized ? 1 : 0) << '\n';
    if (!out)
        foundation::log(foundation::LogLevel::Info, "qvplayer: the window's place was not kept");
}

} // namespace WindowMemory
