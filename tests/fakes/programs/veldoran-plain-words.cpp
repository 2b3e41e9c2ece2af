// Prints the launcher's plain words for the common network causes as JSON, for the page tests
// of the help rules that match them: [{"cause", "plain"}], one entry per cause, each made from
// the technical text the HTTP module gives for it (core/net/plain_errors.h).
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/net/plain_errors.h"

int main() {
  const std::string request =
      "error sending request for url (https://veldoran.net/api/launcher/rust-beta/version): ";
  const std::vector<std::pair<std::string, std::string>> causes = {
      {"not-found", request + "Could not resolve host: veldoran.net"},
      {"refused", request + "Failed to connect to veldoran.net port 443 after 3 ms: Couldn't "
                            "connect to server"},
      {"no-answer", request + "Server returned nothing (no headers, no data)"},
      {"reset", request + "Recv failure: Connection reset by peer"},
      {"timeout", request + "operation timed out"},
      {"secure", request + "SSL certificate problem: certificate has expired"},
      {"broken",
       "error decoding response body: transfer closed with 10 bytes remaining to read "
       "(unexpected end of file)"},
      {"stalled", "error reading a body from connection: operation timed out"},
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [cause, technical] : causes) {
    const auto plain = veldoran::core::plain_error(veldoran::core::CoreError::network(technical));
    out.push_back({{"cause", cause}, {"plain", plain.display()}});
  }
  std::cout << out.dump(2) << '\n';
  return 0;
}
