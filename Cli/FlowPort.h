// The terminal as the programs' message boxes: how zarnetctl shows what the flows say.
//
// A note is one line on standard error, or with --json one JSON object on standard output
// ({"event":"message","text":N,"message":"..."}, N the flow's text row). A question is asked on the
// terminal ("<text> [y/N]"); --yes answers it with OK and says so; without a terminal and without
// --yes it is answered Cancel and the command says that it needs one or the other (commands check
// this before they start). Progress draws the progress bar, or {"event":"progress","percent":N}.
// The words are zarnetctl's own (CliText), not the programs' texts: each says what happened and,
// where there is one, what to do next.
#pragma once

#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ProgressBar.h"
#include "Ui/UiPort.h"

namespace zarnetctl {

// zarnetctl's words for what a flow says with text row `row` (`value` fills a count). A row the
// commands do not expect is named by its number.
std::string CliText(int row, std::optional<int> value = std::nullopt);
// True for the rows a command's own last words repeat (a wrong password): not shown on the terminal.
bool RepeatedByTheCommand(int row);
// The words of a message as shown: CliText of its row, or its literal.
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
