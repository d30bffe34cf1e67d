#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/BackgroundQueue.h"

using namespace std::chrono_literals;

namespace {

// The process's virtual size in MiB; each thread's stack takes megabytes of
// it until the thread is joined.
long virtualMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) / 1024;
  return -1;
}

}  // namespace

// A long-running app hands the queue a job now and then (every update
// attempt): the finished ones must not keep their threads, or every attempt
// costs a stack for the rest of the run.
TEST(BackgroundQueue, FinishedJobsDoNotKeepTheirThreads) {
  platform::BackgroundQueue queue;
  std::atomic<int> done{0};
  auto runOne = [&] {
    int before = done.load();
    queue.async([&] { done.fetch_add(1); });
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (done.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(2ms);  // past the job's own end
  };
  for (int i = 0; i < 5; ++i) runOne();
  long start = virtualMiB();
  for (int i = 0; i < 60; ++i) runOne();
  EXPECT_EQ(done.load(), 65);
  // Sixty kept threads would add hundreds of MiB of stacks.
  EXPECT_LT(virtualMiB() - start, 64) << "finished jobs keep their threads";
}
