// What the flows ask of a front end: message boxes by language-text row, a status text, progress,
// and work run on the user-interface thread. The GTK and Windows programs implement it with their
// dialogs; zarnetctl with the terminal; tests with a scripted port that records every message and
// answers questions from a list.
//
// The flows never show a code or a log text: a message is a row of the UI-text table (Language/)
// with, for the rows that hold one "%d", its value, or one of the few literal texts the programs
// show ("Program startup failure!").
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Ui/TextId.h"

namespace appcore {

enum class Buttons { kOk, kOkCancel };
enum class Icon { kInformation, kWarning, kError };
enum class Answer { kOk, kCancel };

struct Message {
  int text = -1;             // UI-text row; -1 when `literal` holds the text
  std::optional<int> value;  // the number for a row with one "%d"
  std::string literal;       // a literal text, shown as it stands
  int caption = kTextHint;   // UI-text row of the caption; -1 when `literalCaption` holds it
  std::string literalCaption;
  Buttons buttons = Buttons::kOk;
  Icon icon = Icon::kInformation;

  // A note with an OK button.
  static Message Note(int text, int caption = kTextHint, Icon icon = Icon::kInformation) {
    Message m;
    m.text = text;
    m.caption = caption;
    m.icon = icon;
    return m;
  }
  // A question with OK and Cancel.
  static Message Question(int text, int caption = kTextHint, Icon icon = Icon::kInformation) {
    Message m = Note(text, caption, icon);
    m.buttons = Buttons::kOkCancel;
    return m;
  }
};

class UiPort {
 public:
  virtual ~UiPort() = default;
  // Shows a message and returns the user's answer (OK for a note). May be called from any
  // thread; it blocks that thread until the user has answered. A question is never answered on
  // the user's behalf.
  virtual Answer Show(const Message& message) = 0;
  // The status line of the main window (a UI-text row).
  virtual void SetStatus(int text) = 0;
  // Progress of a long operation, 0-100.
  virtual void Progress(int percent) = 0;
  // Runs `task` on the user-interface thread (the CLI and tests run it at once).
  virtual void Post(std::function<void()> task) = 0;
};

}  // namespace appcore
