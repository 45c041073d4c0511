// A message box that records what it was asked and shown, and gives a scripted answer.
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
  // `answer`: Yes (true) or No; an error means no box could be shown (of either kind).
  explicit MessageBox(std::expected<bool, std::string> answer = false)
      : answer_(std::move(answer)) {}

  std::expected<bool, std::string> ask_yes_no(const std::string& title,
                                              const std::string& text) override {
    std::lock_guard lock(mutex_);
    questions_.push_back({title, text});
    return answer_;
  }
  std::expected<void, std::string> show_error(const std::string& title,
                                              const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (!answer_) return std::unexpected(answer_.error());
    errors_.push_back({title, text});
    return {};
  }
  std::vector<Question> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  // The error notices shown, oldest first.
  std::vector<Question> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::expected<bool, std::string> answer_;
  std::vector<Question> questions_;
  std::vector<Question> errors_;
};

}  // namespace zelmor_core::sys::fake
