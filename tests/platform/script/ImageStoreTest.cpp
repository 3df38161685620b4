// The pictures of Image elements: one load for many askers, kept in memory and on disk, and
// a load that nobody waits for any more neither decoded nor kept in memory.

#include "platform/script/internal/ImageStore.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Image.h"
#include "support/MainLoopTest.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using script::internal::ImageStore;

class ImageStoreTest : public testing_support::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        foundation::Paths::setHome(home.path());
        ImageStore::shared().clearMemory();
        std::vector<std::uint32_t> pixels(64 * 36, 0xFF3080C0);
        const std::string file = home.file("thumb.png");
        ui::Image::fromARGB(64, 36, reinterpret_cast<const std::uint8_t*>(pixels.data()), 64 * 4)
            ->writePNG(file);
        std::ifstream in(file, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void TearDown() override {
        ImageStore::shared().clearMemory();
        foundation::Paths::setHome("");
        MainLoopTest::TearDown();
    }
    int requestsFor(const std::string& path) {
        int n = 0;
        for (const auto& entry : server.log())
            n += entry.path == path;
        return n;
    }
    // Asks for `source` and runs the loop until the answer comes (or `seconds` pass).
    std::shared_ptr<ui::Image> loadNow(const std::string& source, bool& answered, double seconds = 10) {
        std::shared_ptr<ui::Image> got;
        answered = false;
        auto ticket = ImageStore::shared().load(source, [&](std::shared_ptr<ui::Image> image) {
            got = std::move(image);
            answered = true;
        });
        loop().runUntil([&] { return answered; }, foundation::seconds(seconds));
        return got;
    }

    testing_support::TempDir home;
    testing_support::TestHttpServer server;
    std::string png;
};

TEST_F(ImageStoreTest, OneFetchServesEveryAskerThenMemoryThenTheDisk) {
    server.addResource("/t.png", qvtools::HttpServer::contentResource(png));
    server.setResponseDelay(0.1);
    const std::string source = server.url("/t.png");
    int answers = 0;
    std::vector<ImageStore::Ticket> tickets;
    for (int i = 0; i < 3; ++i)
        tickets.push_back(ImageStore::shared().load(source, [&](std::shared_ptr<ui::Image> image) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->size(), (ui::Size{64, 36}));
            ++answers;
        }));
    ASSERT_TRUE(loop().runUntil([&] { return answers == 3; }, foundation::seconds(10)));
    EXPECT_EQ(requestsFor("/t.png"), 1);
    EXPECT_GT(ImageStore::shared().memoryBytes(), 0u);

    bool answered = false;
    EXPECT_TRUE(loadNow(source, answered)); // from memory
    ImageStore::shared().clearMemory();
    EXPECT_TRUE(loadNow(source, answered)); // from the disk, within its max-age
    EXPECT_EQ(requestsFor("/t.png"), 1);

    // A body that is no picture, and an address that answers 404, are answered with none.
    server.addResource("/text.png", qvtools::HttpServer::contentResource("not a picture"));
    EXPECT_FALSE(loadNow(server.url("/text.png"), answered));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(loadNow(server.url("/missing.png"), answered));
    EXPECT_TRUE(answered);
}

TEST_F(ImageStoreTest, ALoadLetGoIsNotFetchedOrNotDecodedAndALaterAskStillGetsThePicture) {
    server.addResource("/t.png", qvtools::HttpServer::contentResource(png));
    server.setResponseDelay(1.5);
    const std::string source = server.url("/t.png");
    bool called = false;
    // Let go before the store's thread took it up: nothing is fetched.
    auto ticket = ImageStore::shared().load(source, [&](std::shared_ptr<ui::Image>) { called = true; });
    ASSERT_TRUE(ticket);
    ticket = nullptr;
    loop().runUntil([] { return false; }, foundation::seconds(0.3));
    EXPECT_EQ(requestsFor("/t.png"), 0);

    // Let go while the answer is on its way (the row scrolled away before its picture
    // came): kept on disk when it arrives, not decoded into memory.
    ticket = ImageStore::shared().load(source, [&](std::shared_ptr<ui::Image>) { called = true; });
    loop().runUntil([] { return false; }, foundation::seconds(0.5));
    ticket = nullptr;
    ASSERT_TRUE(loop().runUntil([&] { return requestsFor("/t.png") == 1; }, foundation::seconds(10)));
    loop().runUntil([] { return false; }, foundation::seconds(0.5));
    EXPECT_FALSE(called);
    EXPECT_EQ(ImageStore::shared().memoryBytes(), 0u);

    bool answered = false;
    auto image = loadNow(source, answered);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (ui::Size{64, 36}));
    EXPECT_EQ(requestsFor("/t.png"), 1);
}

TEST_F(ImageStoreTest, AnAskerThatReturnsWhileTheAbandonedLoadEndsIsStillAnswered) {
    server.addResource("/t.png", qvtools::HttpServer::contentResource(png));
    server.setResponseDelay(0.3);
    const std::string source = server.url("/t.png");
    auto first = ImageStore::shared().load(source, [](std::shared_ptr<ui::Image>) {});
    first = nullptr;
    bool answered = false;
    auto image = loadNow(source, answered);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(image);
}

} // namespace
