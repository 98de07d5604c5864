// JSON as zarnetctl prints it: indented, ASCII only (device texts were made UTF-8 by Utf8Text,
// so nothing a device holds can stop the output).
#pragma once

#include <nlohmann/json.hpp>

#include <iostream>

namespace zarnetctl {

inline void PrintJson(const nlohmann::json& value, std::ostream& out = std::cout, int indent = 2) {
  out << value.dump(indent, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace zarnetctl
