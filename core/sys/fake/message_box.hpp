// A message box that records what it was asked and gives a scripted answer.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "core/sys/message_box.hpp"

namespace zelmor_core::sys::fake {

class MessageBox final : public sys::MessageBox {
 public:
  struct Question {
    std::string title, text;
  };
  // `answer`: Yes (true) or No; an error means no box could be shown.
  explicit MessageBox(std::expected<bool, std::string> answer = false)
      : answer_(std::move(answer)) {}

  std::expected<bool, std::string> ask_yes_no(const std::string& title,
                                              const std::string& text) override {
    std::lock_guard lock(mutex_);
    questions_.push_back({title, text});
    return answer_;
  }
  std::vector<Question> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  mutable std::mutex mutex_;
  std::expected<bool, std::string> answer_;
  std::vector<Question> questions_;
};

}  // namespace zelmor_core::sys::fake
