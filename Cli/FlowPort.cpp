#include "FlowPort.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "Language/Language.h"
#include "Output.h"
#include "Platform.h"
#include "Terminal/Terminal.h"

namespace zarnetctl {

std::string EnglishText(int row, std::optional<int> value) {
  if (row < 0 || row >= kLangTextRows) return {};
#if defined(_WIN32)
  const std::string text = plat::WideToUtf8(lang::TextTableOfSlot(lang::kSlotEnglish)[row]);
#else
  const std::string text = (*lang::TextTableOfId(kLangIdEnglish))[row];
#endif
  const size_t at = text.find("%d");
  if (!value || at == std::string::npos) return text;
  return text.substr(0, at) + std::to_string(*value) + text.substr(at + 2);
}

std::string MessageText(const appcore::Message& message) {
  return message.text >= 0 ? EnglishText(message.text, message.value) : message.literal;
}

FlowPort::FlowPort(Options options, std::ostream& out, std::ostream& err)
    : options_(options), out_(out), err_(err), bar_(err) {}

appcore::Answer FlowPort::Show(const appcore::Message& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back(message.text);
  const std::string text = MessageText(message);
  const bool question = message.buttons == appcore::Buttons::kOkCancel;
  if (options_.json) {
    nlohmann::json event{{"event", question ? "question" : "message"}, {"text", message.text}, {"message", text}};
    if (question) event["answer"] = options_.assumeYes ? "ok" : "cancel";
    PrintJson(event, out_, -1);
  }
  if (!question) {
    if (!options_.json) {
      bar_.Finish();
      err_ << "zarnetctl: " << text << "\n";
    }
    return appcore::Answer::kOk;
  }
  if (options_.assumeYes) {
    if (!options_.json) err_ << "zarnetctl: " << text << " [yes: --yes]\n";
    return appcore::Answer::kOk;
  }
  if (options_.json || !plat::term::StdinIsTerminal()) {
    unasked_ = true;
    return appcore::Answer::kCancel;
  }
  bar_.Finish();
  std::string answer;
  const auto read = plat::term::ReadLine(text + " [y/N]: ", answer);
  if (read != plat::term::ReadResult::kOk) {
    if (read == plat::term::ReadResult::kNoTerminal) unasked_ = true;
    return appcore::Answer::kCancel;
  }
  return (answer == "y" || answer == "Y" || answer == "yes") ? appcore::Answer::kOk : appcore::Answer::kCancel;
}

void FlowPort::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (options_.json) {
    PrintJson({{"event", "progress"}, {"percent", percent}}, out_, -1);
  } else {
    bar_.Draw(percent < 0 ? 0u : static_cast<unsigned>(percent));
  }
}

std::vector<int> FlowPort::Shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

bool FlowPort::Unasked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unasked_;
}

void FlowPort::EndProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  bar_.Finish();
}

}  // namespace zarnetctl
