// qvplay from outside: it plays generated media from a file and over HTTP, and the PNG it
// writes at a playback time shows the frame of that time.

#include "platform/ui/Image.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using testing_support::TempDir;
using testing_support::TestHttpServer;

namespace {

// The command goes through the shell, so callers wrap their paths in single quotes. Output is
// dropped and only the exit status comes back, or -1 when the shell itself did not exit normally.
int run(const std::string& command) {
    int status = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own folder and a fresh three-second clip, which qvplay is then run on as a
// separate process.
class QvplayTest : public ::testing::Test {
protected:
    TempDir dir;
    // Red fills seconds 0 to 1, green 1 to 2 and blue 2 to 3, so a picture asked for at 1.5 or 2.5
    // falls mid-colour, far from a change. If ffmpeg fails, the fatal assertion here keeps the
    // test body from running.
    void SetUp() override {
        // One second each of red, green and blue.
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=red:s=320x240:r=25:d=1 -f lavfi -i "
                      "color=c=green:s=320x240:r=25:d=1 -f lavfi -i color=c=blue:s=320x240:r=25:d=1 "
                      "-filter_complex "
                      "'[0][1][2]concat=n=3:v=1:a=0' -c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
                      dir.file("rgb.mp4") + "'"),
                  0);
    }
    // A PNG that cannot be loaded gives the clear colour, so the caller's comparison decides the
    // result without a null image being read.
    ui::Color centre(const std::string& png) {
        auto image = ui::Image::fromPNGFile(png);
        if (!image)
            return ui::Color::clear();
        return image->pixelAt(static_cast<int>(image->size().width / 2),
                              static_cast<int>(image->size().height / 2));
    }
    // Alpha is not compared. The tolerance leaves room for the shifts of lossy video and YUV
    // conversion: an expected 0.5 accepts values between 0.3 and 0.7.
    static bool near(ui::Color a, ui::Color b) {
        return std::abs(a.red - b.red) < 0.2 && std::abs(a.green - b.green) < 0.2 &&
               std::abs(a.blue - b.blue) < 0.2;
    }
};

TEST_F(QvplayTest, PicturesAtTheirTimesFromAFileAndOverHttp) {
    ASSERT_EQ(run(std::string(QVPLAY_PATH) + " --headless --home '" + dir.path() +
                  "' --seconds 10 --png-at 1.5 '" + dir.file("green.png") + "' '" + dir.file("rgb.mp4") +
                  "'"),
              0);
    // ffmpeg's "green" is half-bright, 128 of 255, hence 0.5 and not 1.
    EXPECT_TRUE(near(centre(dir.file("green.png")), {0, 0.5, 0, 1})) << centre(dir.file("green.png")).green;

    TestHttpServer server;
    // The server hands out the very bytes of the local clip, so only the way they reach the player
    // differs.
    server.addResource("/rgb.mp4",
                       TestHttpServer::contentResource(testing_support::readWholeFile(dir.file("rgb.mp4"))));
    ASSERT_EQ(run(std::string(QVPLAY_PATH) + " --headless --home '" + dir.path() +
                  "' --seconds 10 --png-at 2.5 '" + dir.file("blue.png") + "' " + server.url("/rgb.mp4")),
              0);
    EXPECT_TRUE(near(centre(dir.file("blue.png")), {0, 0, 1, 1}));
}

TEST_F(QvplayTest, TheEmbeddedPlayerSitsOnTopOfAPortraitScreen) {
    ASSERT_EQ(run(std::string(QVPLAY_PATH) + " --embedded --headless --home '" + dir.path() +
                  "' --seconds 10 --png-at 1.5 '" + dir.file("embedded.png") + "' '" + dir.file("rgb.mp4") +
                  "'"),
              0);
    auto image = ui::Image::fromPNGFile(dir.file("embedded.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (ui::Size{375, 812}));
    // The picture fills the 16:9 player at the top; the screen below is the host's.
    EXPECT_TRUE(near(image->pixelAt(187, 90), {0, 0.5, 0, 1}));
    EXPECT_FALSE(near(image->pixelAt(187, 500), {0, 0.5, 0, 1}));
}

TEST_F(QvplayTest, ErrorsAndBadArgumentsHaveTheirExitStatus) {
    EXPECT_EQ(run(std::string(QVPLAY_PATH) + " --headless --home '" + dir.path() + "' --seconds 5 '" +
                  dir.file("missing.mp4") + "'"),
              1);
    // Naming no media is a usage error, 2, while media that cannot be opened gives 1.
    EXPECT_EQ(run(std::string(QVPLAY_PATH) + " --headless"), 2);
}

} // namespace
