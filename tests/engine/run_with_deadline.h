// Runs a call on its own thread and fails the test program when it has not
// returned by the deadline. A call that hangs cannot be cancelled, so the
// program ends at once with a failure instead of hanging the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace korvo::testing {

inline void RunWithDeadline(const char* what, std::function<void()> call,
                            std::chrono::seconds deadline = std::chrono::seconds(20)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread runner([call = std::move(call), done]() {
    call();
    done->set_value();
  });
  if (finished.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within " << deadline.count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  runner.join();
}

}  // namespace korvo::testing
