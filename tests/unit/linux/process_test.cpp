// Waiting for another process to end, as -quit-running does before the files are replaced.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tv;
using namespace std::chrono_literals;

// A process whose first thread has ended while another is still running shows a zombie leader:
// it has not ended until that last thread has, and only then can its parent collect it.
TEST(WaitProcessEnd, WaitsForTheLastThreadNotTheFirst) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::thread([] {
            std::this_thread::sleep_for(400ms);
            ::_exit(0);
        }).detach();
        ::syscall(SYS_exit, 0); // ends this thread only
    }
    bool ended = platform::waitProcessEnd(static_cast<std::uint32_t>(pid), 20s);
    int status = -1;
    pid_t collected = ::waitpid(pid, &status, WNOHANG);
    if (collected == 0) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(collected, pid) << "the process had not ended when the wait said it had";
    EXPECT_FALSE(platform::waitProcessEnd(platform::currentProcessId(), 50ms));
}
