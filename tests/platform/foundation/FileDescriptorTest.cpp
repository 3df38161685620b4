// The descriptor owner: closed when it goes, moved without a second close, and a failed
// close reported.

#include "platform/foundation/FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using foundation::FileDescriptor;

namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(FileDescriptorTest, ClosesOnceWhereverItEndsUp) {
    int raw = -1;
    {
        FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first);
        raw = first.get();
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw)); // closed by the last owner, and only once: the number is free

    FileDescriptor replaced(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = replaced.get();
    replaced.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_NE(replaced.get(), old); // the new one opened before the old one closed
    EXPECT_FALSE(isOpen(old));
    const int released = replaced.release();
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(isOpen(released));
    ::close(released);
}

TEST(FileDescriptorTest, CloseSaysWhetherItWorked) {
    FileDescriptor none;
    EXPECT_TRUE(none.close());
    FileDescriptor open(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(open.close());
    EXPECT_FALSE(open);
    FileDescriptor bogus(1 << 20); // no such descriptor: closing it fails
    EXPECT_FALSE(bogus.close());
}
