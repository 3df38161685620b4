// qvdl's terminal lines: what each says, and that they keep their columns.

#include "tools/qvdl/ProgressBoard.h"

#include <gtest/gtest.h>

TEST(ProgressBoardTest, EachLineSaysHowFarWhatRateWhatIsLeftAndTheState) {
    struct Case {
        ProgressBoard::Line line;
        std::vector<std::string> says;
    };
    // The rate is in bytes a second. In lesson-1, 5 of 10 MB are done, so the 5 MB left at 1 MB/s
    // take 5 seconds: 0:05. In lesson-6, 1080000 bytes are left at 100 a second, so 10800 seconds:
    // 3:00:00. Lesson-3's total of 0 must still give 0 percent.
    const Case cases[] = {
        {{"lesson-1", 1, 10 * 1024 * 1024, 5 * 1024 * 1024, 1024 * 1024},
         {"lesson-1", "[##########----------]", " 50%", "1.0 MB/s", "0:05 left", "下载中"}},
        {{"lesson-2", 4, 2048, 2048, 0}, {"[####################]", "100%", "2.0 KB", "已完成"}},
        {{"lesson-3", 5, 0, 0, 0}, {"[--------------------]", "  0%", "失败"}},
        {{"lesson-4", 2, 0, 0, 0}, {"等待"}},
        {{"lesson-5", 3, 7200 * 100, 100, 100}, {"已暂停"}},
        {{"lesson-6", 1, 3 * 3600 * 100 + 100, 100, 100}, {"3:00:00 left"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.key);
        const std::string text = ProgressBoard::render(c.line, 80);
        for (const auto& part : c.says)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(text.find('['), 12u) << text; // 80 columns: an 11-column key, a 20-column bar
    }
}

TEST(ProgressBoardTest, ALongKeyIsShortenedAndTheBarStaysInPlace) {
    ProgressBoard::Line line{std::string(100, 'k'), 1, 100, 10, 0};
    // The key gets 11 columns and a space follows, so the bar opens at column 12; a tilde marks
    // the cut.
    const std::string narrow = ProgressBoard::render(line, 80);
    EXPECT_EQ(narrow.find('['), 12u);
    EXPECT_NE(narrow.find("k~ ["), std::string::npos) << narrow;
    // Until here the rate was 0; giving it a value must not move the bar.
    line.bytesPerSecond = 50;
    EXPECT_EQ(ProgressBoard::render(line, 80).find('['), narrow.find('['));
}
