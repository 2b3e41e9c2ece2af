// Prints the launcher's command table as JSON for the page tests:
// [{"name", "args": [{"key", "kind"}], "run": "sync" | "async"}], in table order.
// Kinds: "text", "optText", "value", "optValue", "bool", "optBool", "int".
#include <iostream>

#include <nlohmann/json.hpp>

#include "launcher/command.h"

int main() {
  using veldoran::launcher::Run;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& command : veldoran::launcher::command_table()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (const auto& arg : command.args) {
      args.push_back({{"key", std::string(arg.key)},
                      {"kind", std::string(veldoran::launcher::arg_kind_name(arg.kind))}});
    }
    out.push_back({{"name", std::string(command.name)},
                   {"args", std::move(args)},
                   {"run", command.run == Run::Sync ? "sync" : "async"}});
  }
  std::cout << out.dump(2) << '\n';
  return 0;
}
