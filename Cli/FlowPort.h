// The terminal as the programs' message boxes: how zarnetctl shows what the flows say.
//
// A note is one line on standard error ("zarnetctl: <text>"), or with --json one JSON object on
// standard output ({"event":"message","text":N,"message":"..."}). A question is asked on the
// terminal ("<text> [y/N]"); --yes answers it with OK and says so; without a terminal and without
// --yes it is answered Cancel and the command says that it needs one or the other (commands check
// this before they start). Progress draws the progress bar, or {"event":"progress","percent":N}.
// Texts are the English rows of the language table.
#pragma once

#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ProgressBar.h"
#include "Ui/UiPort.h"

namespace zarnetctl {

// The English text of a UI-text row with its "%d" filled in; empty for a row the table lacks.
std::string EnglishText(int row, std::optional<int> value = std::nullopt);
// The text of a message as shown: its row's English text, or its literal.
std::string MessageText(const appcore::Message& message);

class FlowPort final : public appcore::UiPort {
 public:
  struct Options {
    bool json = false;
    bool assumeYes = false;
  };
  FlowPort(Options options, std::ostream& out, std::ostream& err);

  appcore::Answer Show(const appcore::Message& message) override;
  void SetStatus(int text) override { (void)text; }
  void Progress(int percent) override;
  void Post(std::function<void()> task) override { task(); }

  // The rows shown so far, in order.
  std::vector<int> Shown() const;
  // True when a question was answered Cancel because nobody could be asked.
  bool Unasked() const;
  // Ends the progress bar's line.
  void EndProgress();

 private:
  Options options_;
  std::ostream& out_;
  std::ostream& err_;
  mutable std::mutex mutex_;
  std::vector<int> shown_;
  bool unasked_ = false;
  ProgressBar bar_;
  int lastPercent_ = -1;
};

}  // namespace zarnetctl
