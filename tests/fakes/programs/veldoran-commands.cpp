// Prints the launcher's command table as JSON for the page tests:
// [{"name", "args": [{"key", "kind"}], "run": "sync" | "async"}], in table order.
// Kinds: "text", "optText", "value", "optValue", "bool", "optBool", "int".
#include <iostream>

#include <nlohmann/json.hpp>

#include "launcher/command.h"

namespace {

const char* kind_name(veldoran::launcher::ArgKind kind) {
  using veldoran::launcher::ArgKind;
  switch (kind) {
    case ArgKind::Text:
      return "text";
    case ArgKind::OptText:
      return "optText";
    case ArgKind::Value:
      return "value";
    case ArgKind::OptValue:
      return "optValue";
    case ArgKind::Bool:
      return "bool";
    case ArgKind::OptBool:
      return "optBool";
    case ArgKind::Int:
      return "int";
  }
  return "unknown";
}

}  // namespace

int main() {
  using veldoran::launcher::Run;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& command : veldoran::launcher::command_table()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (const auto& arg : command.args) {
      args.push_back({{"key", std::string(arg.key)}, {"kind", kind_name(arg.kind)}});
    }
    out.push_back({{"name", std::string(command.name)},
                   {"args", std::move(args)},
                   {"run", command.run == Run::Sync ? "sync" : "async"}});
  }
  std::cout << out.dump(2) << '\n';
  return 0;
}
