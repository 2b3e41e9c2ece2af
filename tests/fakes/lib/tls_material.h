// Test-only TLS material: one certificate authority per test process and server certificates
// it signs for the real host names that the fakes stand in for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veldoran::fakes {

struct ServerCert {
  std::filesystem::path cert;  // PEM
  std::filesystem::path key;   // PEM
};

// The process's test CA certificate (PEM file), created on first use in a private temp folder.
const std::filesystem::path& test_ca_cert();

// A certificate for `hosts` (plus "localhost" and 127.0.0.1) signed by the test CA.
ServerCert make_server_cert(const std::vector<std::string>& hosts);

}  // namespace veldoran::fakes
