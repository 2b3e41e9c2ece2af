#include "tests/fakes/lib/loader_hosts_fake.h"

#include "tests/fakes/lib/archive_builder.h"

namespace veldoran::fakes {

LoaderHostsFake::LoaderHostsFake()
    : server_({"meta.fabricmc.net", "maven.fabricmc.net", "files.minecraftforge.net",
               "maven.minecraftforge.net", "maven.neoforged.net", "veldoran.net"}) {
  server_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    auto host = req.get_header_value("Host");
    if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    std::lock_guard lock(mutex_);
    auto it = files_.find({host, req.path});
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/octet-stream");
  });
}

void LoaderHostsFake::put(const std::string& host, const std::string& path, std::string body,
                          int status) {
  std::lock_guard lock(mutex_);
  files_[{host, path}] = {status, std::move(body)};
}

void LoaderHostsFake::put_with_sha1(const std::string& host, const std::string& path,
                                    const std::string& body) {
  put(host, path, body);
  put(host, path + ".sha1", sha1_hex(body));
}

void LoaderHostsFake::remove(const std::string& host, const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase({host, path});
}

std::vector<std::string> LoaderHostsFake::gets() const {
  std::vector<std::string> out;
  for (const auto& request : server_.requests()) {
    if (request.method != "GET") continue;
    auto host = request.host;
    if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    out.push_back(host + " " + request.path);
  }
  return out;
}

}  // namespace veldoran::fakes
