#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Veldoran needs.
# Idempotent; run as root on Debian 12. Node packages for the page tests come from
# the committed lockfile in tests/page.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libssl-dev libbrotli-dev brotli
  libspdlog-dev libfmt-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libnotify-dev libsecret-1-dev libcpp-httplib-dev libgtest-dev libgmock-dev googletest
  openjdk-17-jdk-headless aria2 hwdata
  xvfb xauth x11-apps x11-utils imagemagick dbus dbus-x11 at-spi2-core gnome-keyring
  fonts-inter fonts-dejavu-core librsvg2-bin
)
# The machine may carry its own Node.js build (with npm inside); Debian's npm only when none.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page tests: Node packages from the npm registry, pinned by the lockfile.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -f "$here/tests/page/package-lock.json" && ! -d "$here/tests/page/node_modules" ]]; then
  (cd "$here/tests/page" && npm ci --no-audit --no-fund --loglevel=error)
fi
