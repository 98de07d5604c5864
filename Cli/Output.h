// JSON as zarnetctl prints it: indented, ASCII only (device texts were made UTF-8 by Utf8Text,
// so nothing a device holds can stop the output).
#pragma once

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

namespace zarnetctl {

inline void PrintJson(const nlohmann::json& value, std::ostream& out = std::cout, int indent = 2) {
  out << value.dump(indent, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
}

// The last line of every run with --json, whatever its end:
//   {"event":"result","command":NAME,<what the command found or did>,"error":TEXT,"exit":N}
// `fields` is the command's own (an object; anything else is left out), `error` the sentence
// standard error showed when the command failed, `exit` the process's exit status.
inline void PrintResult(const std::string& command, const nlohmann::json& fields, const std::string& error, int exit,
                        std::ostream& out = std::cout) {
  nlohmann::ordered_json line{{"event", "result"}};
  if (!command.empty()) line["command"] = command;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      if (key != "event" && key != "exit" && key != "command") line[key] = value;
    }
  }
  if (!error.empty()) line["error"] = error;
  line["exit"] = exit;
  out << line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace zarnetctl
