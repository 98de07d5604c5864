// A UiPort for tests: records every message, status and progress report, answers questions
// from a script (OK when the script has run out, and that is recorded as a fault), and runs
// posted work at once.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Ui/UiPort.h"

namespace testsupport {

class ScriptedPort final : public appcore::UiPort {
 public:
  // Answers for the questions to come, in order.
  void Answer(std::initializer_list<appcore::Answer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(answers_.end(), answers);
  }

  appcore::Answer Show(const appcore::Message& message) override {
    std::function<void(const appcore::Message&)> hook;
    appcore::Answer answer = appcore::Answer::kOk;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
      if (message.buttons == appcore::Buttons::kOkCancel) {
        if (answers_.empty()) {
          ADD_FAILURE() << "question " << message.text << " was not in the script";
        } else {
          answer = answers_.front();
          answers_.pop_front();
        }
      }
      hook = onShow_;
    }
    if (hook) hook(message);
    return answer;
  }
  void SetStatus(int text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(text);
  }
  void Progress(int percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(percent);
  }
  void Post(std::function<void()> task) override { task(); }

  // Called (outside the port's lock) for every message, after it is recorded.
  void OnShow(std::function<void(const appcore::Message&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onShow_ = std::move(hook);
  }

  std::vector<appcore::Message> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The text rows shown so far, in order.
  std::vector<int> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> texts;
    for (const auto& m : messages_) texts.push_back(m.text);
    return texts;
  }
  std::vector<int> Statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<int> ProgressReports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  // Questions asked but not answered by the script are reported by Show(); this reports answers
  // the script held that no question took.
  size_t UnusedAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    statuses_.clear();
    progress_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<appcore::Answer> answers_;
  std::vector<appcore::Message> messages_;
  std::vector<int> statuses_;
  std::vector<int> progress_;
  std::function<void(const appcore::Message&)> onShow_;
};

}  // namespace testsupport
