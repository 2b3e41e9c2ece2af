#!/usr/bin/env bash
# The screenshot gallery's worst case: COUNT pictures in a profile's screenshots folder, each a
# PNG of 3,955 bytes whose header claims 100000 × 999 pixels (just under the decoder's bound of
# 100 megapixels) with data for 10 rows, and every thumbnail asked for at once, as the post
# dialog's gallery asks (all files of one profile together). Meanwhile a synchronous and an
# asynchronous command are asked every 250 ms. Prints the launcher process's peak resident
# memory (VmHWM) before and after the thumbnails, the time until the last thumbnail answered
# and the slowest answer of each of the two other commands.
#
#   bench/gallery_bench.sh <Veldoran program> <veldoran-site-fake program> [COUNT (64)]
#
# Runs on an Xvfb and a session bus of its own (the end-to-end tests' set-up), against the site
# fake so that the page's own start-up calls stay on the machine. Mind the machine's memory:
# a launcher without a bound on its decodes holds some 400 MB for each thumbnail at once.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../tests/e2e/lib.sh
source "$here/../tests/e2e/lib.sh"
# Inside its own session bus and Xvfb, as the end-to-end tests run. The buses print about
# themselves (as root the session bus's "Failed to set fd limit", the accessibility bus it starts
# for the window): that goes to build/gallery_bench-buses.log (beside the launcher's build, as
# the demo keeps build/demo/buses.log), and only the bench's own lines reach the terminal.
if [[ "${VELDORAN_E2E_INNER:-}" != 1 ]]; then
  export VELDORAN_E2E_INNER=1
  buses_log="$(cd "$(dirname "${1:-.}")/.." && pwd)/gallery_bench-buses.log"
  : >"$buses_log"
  echo "what the buses print about themselves: $buses_log"
  exec timeout -k 10 1800 dbus-run-session -- bash -c 'exec "$@" >&3 2>&4 3>&- 4>&-' bash \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@" 3>&1 4>&2 >>"$buses_log" 2>&1
fi
e2e_arguments launcher site_fake count -- "$@"
count="${count:-64}"

e2e_work_folder launcher_pid site_pid
e2e_private_accessibility_bus
e2e_require_site_fake "$site_fake"
e2e_private_folders

shots="$ProgramData/Veldoran/minecraft/profiles/grief/screenshots"
mkdir -p "$shots"
python3 - "$shots" "$count" <<'EOF'
import struct, sys, zlib

def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

width, height = 100000, 999
header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
rows = (b'\0' + b'\0' * (width * 4)) * 10
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows, 9)) +
       chunk(b'IEND', b''))
for i in range(int(sys.argv[2])):
    with open(f'{sys.argv[1]}/2026-01-01_00.00.{i:02d}.png', 'wb') as out:
        out.write(png)
print(f'{sys.argv[2]} pictures of {len(png)} bytes, {width} x {height}')
EOF

cat >"$work/gallery.js" <<'EOF'
(async () => {
  const {sleep, report, errorText} = window.e2e;
  try {
    const list = await window.launcher.listMediaFiles('screenshots', 'grief');
    const files = list.files || [];
    report({step: 'listed', files: files.length});
    await sleep(1000);
    const slowest = {sync: 0, async: 0};
    let asked = 0;
    let done = false;
    const timed = async (kind, call) => {
      const start = performance.now();
      await call();
      slowest[kind] = Math.max(slowest[kind], performance.now() - start);
    };
    const pinging = (async () => {
      while (!done) {
        await timed('sync', () => window.launcher.getAppVersion());
        await timed('async', () => window.launcher.cachedLauncherData());
        asked += 1;
        await sleep(250);
      }
    })();
    const start = performance.now();
    const answers = await Promise.all(files.map(
        (f) => window.launcher.getMediaThumbnail('grief', f.name).catch((e) => ({error: e}))));
    const seconds = (performance.now() - start) / 1000;
    done = true;
    await pinging;
    const ok = answers.filter((a) => a && a.ok === true).length;
    report({
      step: 'done',
      seconds: Math.round(seconds * 10) / 10,
      ok,
      failed: answers.length - ok,
      firstError: (answers.find((a) => !a || a.ok !== true) || {}).error || null,
      pings: asked,
      slowestSyncMs: Math.round(slowest.sync),
      slowestAsyncMs: Math.round(slowest.async),
    });
  } catch (err) {
    report({step: 'done', error: errorText(err)});
  }
})();
EOF

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$launcher_pid/status" 2>/dev/null; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$launcher_pid/status" 2>/dev/null; }

e2e_start_launcher "$launcher" "$work/gallery.js"
e2e_wait_report '"step":"listed"' || { fail "the screenshots were not listed"; e2e_exit_if_failed; }
sleep 1
echo "before the thumbnails: VmHWM $(( $(peak_kib) / 1024 )) MiB, VmRSS $(( $(rss_kib) / 1024 )) MiB"
# Up to 25 minutes for the thumbnails; the peak is followed as they are made.
if ! e2e_wait_report '"step":"done"' 15000; then
  fail "the thumbnails did not all answer (the launcher $(kill -0 "$launcher_pid" 2>/dev/null &&
    echo 'still runs' || echo 'has gone'))"
  e2e_exit_if_failed
fi
grep '^TEST-REPORT .*"step":"done"' "$work/out" | sed 's/^TEST-REPORT //'
echo "peak of the launcher process (VmHWM): $(( $(peak_kib) / 1024 )) MiB"
e2e_exit_if_failed
