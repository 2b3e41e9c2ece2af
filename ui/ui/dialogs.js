// The install confirmation, the install estimate of the main screen, and the crash dialog with
// its report; also the texts the launch controls show in the error line.

const ESTIMATE_FALLBACK_TEXT = 'Скорость установки зависит от скорости вашего интернета';
const SPEED_CHECK_TEXT = 'Проверка скорости интернета...';
const UNKNOWN_ERROR_TEXT = 'Неизвестная ошибка';
// The game maker's download hosts: a failure naming one of them is a failed game download.
const GAME_DOWNLOAD_HOSTS = [
  'launchermeta.mojang.com',
  'piston-meta.mojang.com',
  'piston-data.mojang.com',
  'libraries.minecraft.net',
  'resources.download.minecraft.net',
];
// The back end's plain words for common network causes (as `Update`'s windows say them).
const PLAIN_NO_SERVER = ['не найден сервер', 'подключиться к серверу', 'связаться с сервером'];
const PLAIN_BROKEN_OFF = ['оборвалось во время скачивания', 'перестал присылать данные'];
const CRASH_HELP_NEEDLES = [
  'Forge meta', 'ECONNRESET', 'ETIMEDOUT', 'ENOTFOUND', 'fetch failed', 'SSL', 'CERTIFICATE',
  'защищённое соединение', 'не ответил вовремя', 'соединение с сервером', ...PLAIN_NO_SERVER,
  ...PLAIN_BROKEN_OFF
];

// The report being shown in the crash dialog, kept for sending.
let crashReport = null;

function containsAny(text, needles) {
  const lower = String(text).toLowerCase();
  return needles.some((n) => lower.includes(String(n).toLowerCase()));
}

function isPresent(value) { return value !== undefined && value !== null; }

// The exit code as the player should read it: a Windows-style status above 2^31 is shown signed.
function formatExitCode(report) {
  const r = report && typeof report === 'object' ? report : {};
  if (isPresent(r.exitCode)) return String(r.exitCode);
  if (!isPresent(r.code)) return '—';
  return String(signedExitCode(r.code));
}

function signedExitCode(code) {
  const n = Number(code);
  if (!Number.isFinite(n)) return code;
  return n > 2147483647 ? n - 4294967296 : n;
}

const CRASH_RULES = [
  {
    needles: ['UND_ERR_CONNECT_TIMEOUT', 'ETIMEDOUT', 'таймаут', 'не ответил вовремя'],
    text: () =>
        'Не удалось подключиться к серверу загрузки. Проверьте интернет и попробуйте снова через минуту.',
  },
  {
    needles: ['getsockopt', 'SocketException'],
    text: () =>
        'Не удалось подключиться к серверу Minecraft. Проверьте интернет, отключите VPN/антивирус и обновите лаунчер.',
  },
  {
    needles: ['Forge meta fetch failed', 'ECONNRESET'],
    text: () =>
        'Не удалось скачать Forge (обрыв соединения). Проверьте интернет, отключите VPN, повторите через минуту. Подробнее: ' +
        getHelpUrl('#forge-econnreset'),
  },
  {
    needles: [...GAME_DOWNLOAD_HOSTS, 'version_manifest', 'error sending request'],
    text: () =>
        'Не удалось скачать файлы Minecraft с серверов Mojang. Проверьте интернет, отключите VPN/антивирус и попробуйте снова — лаунчер сам переключится на зеркало.',
  },
  {
    needles: ['ENOTFOUND', 'EAI_AGAIN', 'ECONNREFUSED', 'fetch failed', ...PLAIN_NO_SERVER],
    text: () => 'Нет связи с сервером. Проверьте интернет и повторите попытку.',
  },
  {
    needles: [
      'error decoding response body', 'decoder error', 'error reading a body',
      'unexpected end of file', ...PLAIN_BROKEN_OFF
    ],
    text: () =>
        'Обрыв загрузки файлов игры. Проверьте интернет, отключите VPN/антивирус и нажмите «Играть» ещё раз — лаунчер докачает недостающее.',
  },
  {
    matches: (text) => containsAny(text, ['Запуск Minecraft']) &&
        containsAny(text, ['fetch', 'timeout', 'таймаут']),
    text: () => 'Не удалось скачать файлы игры. Проверьте интернет и попробуйте снова.',
  },
];

// The player's reading of a failure: known network troubles get a plain sentence, anything else
// is tidied and cut to 280 characters.
function formatCrashMessage(raw) {
  let text = String(isPresent(raw) ? raw : '').trim();
  if (!text) return UNKNOWN_ERROR_TEXT;
  text = text.replace(/^error invoking remote method '[^']*':\s*/i, '').replace(/^error:\s*/i, '');
  const rule =
      CRASH_RULES.find((r) => (r.matches ? r.matches(text) : containsAny(text, r.needles)));
  if (rule) return rule.text();
  text = text.replace(/\([^()]*(?:UND_ERR|ECONN|ENOTFOUND|ETIMEDOUT)[^()]*\)/gi, '')
             .replace(/\s*—\s*таймаут, повторите позже\s*/gi, ' ')
             .replace(/\s+/g, ' ')
             .trim();
  const chars = Array.from(text);
  if (chars.length > 280) text = chars.slice(0, 277).join('') + '…';
  return text || UNKNOWN_ERROR_TEXT;
}

function installRequest(version, modpack, profileId) {
  return {version, modpack: modpack || null, profileId: profileId || null};
}

async function versionInstalled(request) {
  try {
    const status = await window.launcher.checkVersionStatus(request);
    return !!(status && status.installed);
  } catch (err) {
    return false;
  }
}

function estimateMessage(estimate) {
  return estimate && typeof estimate.message === 'string' && estimate.message ?
      estimate.message :
      ESTIMATE_FALLBACK_TEXT;
}

// True when the player goes on (already installed, or "Установить"), false on "Отмена".
async function confirmInstallIfNeeded(version, modpack, profileId) {
  const request = installRequest(version, modpack, profileId);
  if (await versionInstalled(request)) return true;
  const overlay = $('installOverlay');
  const ok = $('installOkBtn');
  const cancel = $('installCancelBtn');
  if (!overlay || !ok || !cancel) return true;
  setText($('installText'), SPEED_CHECK_TEXT);
  setText($('installEstimate'), '');
  ok.disabled = true;
  setShown(overlay, true);
  let estimate = null;
  try {
    estimate = await window.launcher.estimateInstall(request);
  } catch (err) {
    estimate = null;
  }
  setText($('installText'), 'Будут скачаны файлы Minecraft (версия, библиотеки, ресурсы).');
  setText($('installEstimate'), estimateMessage(estimate));
  setText(ok, 'Установить');
  ok.disabled = false;
  return new Promise((resolve) => {
    const answer = (value) => {
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      setShown(overlay, false);
      resolve(value);
    };
    const onOk = () => answer(true);
    const onCancel = () => answer(false);
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
  });
}

function showInstallHint(text) {
  const hint = $('installHint');
  setText(hint, text);
  setShown(hint, !!text);
  if (typeof updateFeedbackBox === 'function') updateFeedbackBox();
}

async function showInstallEstimate(version, modpack, profileId) {
  showInstallHint('');
  const request = installRequest(version, modpack, profileId);
  if (await versionInstalled(request)) return;
  setText($('progressPhase'), SPEED_CHECK_TEXT);
  if ($('progressFill')) $('progressFill').style.width = '8%';
  setText($('progressDetail'), '');
  try {
    const estimate = await window.launcher.estimateInstall(request);
    const message = estimateMessage(estimate);
    showInstallHint(message);
    setText($('progressPhase'), message);
    if (estimate && estimate.speedMbps) {
      setText(
          $('progressDetail'),
          '~' + estimate.speedMbps + ' Мбит/с · ~' + estimate.missingMb + ' МБ');
    }
  } catch (err) {
    showInstallHint(ESTIMATE_FALLBACK_TEXT);
    setText($('progressPhase'), ESTIMATE_FALLBACK_TEXT);
  }
}

function crashShown() {
  const overlay = $('crashOverlay');
  return !!overlay && overlay.style.display !== 'none';
}

function setCrashStatus(text, look) {
  const line = $('crashStatus');
  setText(line, text);
  if (line) {
    line.classList.toggle('is-ok', look === 'ok');
    line.classList.toggle('is-error', look === 'error');
  }
}

function showCrashDialog(report) {
  const r = report && typeof report === 'object' ? {...report} : {message: String(report || '')};
  crashReport = r;
  const raw = typeof r.message === 'string' ? r.message : '';
  setText($('crashExitCode'), formatExitCode(r));
  setText($('crashMessage'), formatCrashMessage(raw));
  const help = $('crashHelpLink');
  if (help) {
    const topic =
        containsAny(raw, CRASH_HELP_NEEDLES) ? helpTopicFor(raw) || '#network-download' : '';
    help.dataset.topic = topic;
    setShown(help, !!topic);
  }
  $('crashComment').value = '';
  const crashFile = typeof r.crashFile === 'string' ? r.crashFile.trim() : '';
  setText(
      $('crashFileNote'),
      crashFile ? 'К crash-репорту приложится файл ' + crashFile.split(/[\\/]/).pop() : '');
  setShown($('crashFileNote'), !!crashFile);
  setCrashStatus('', '');
  const send = $('crashSendBtn');
  send.disabled = false;
  setText(send, 'Отправить отчёт + .txt');
  setShown($('crashOverlay'), true);
}

function textOr(value, fallback) { return isPresent(value) && value !== '' ? value : fallback; }

function crashReportRequest(report, comment) {
  const r = report || {};
  return {
    ...r,
    comment: String(comment || '').trim(),
    message: textOr(r.message, ''),
    exitCode: isPresent(r.exitCode) ? r.exitCode :
        isPresent(r.code)           ? r.code :
                                      null,
    logTail: textOr(r.logTail, ''),
    gameDir: textOr(r.gameDir, ''),
    modpackId: textOr(r.modpackId, textOr(r.profileId, '')),
    serverId: isPresent(r.serverId) ? r.serverId : null,
    serverName: textOr(r.serverName, ''),
    mcVersion: textOr(r.mcVersion, textOr(r.version, '')),
  };
}

async function sendCrashReport() {
  const send = $('crashSendBtn');
  send.disabled = true;
  setText(send, 'Отправка...');
  setCrashStatus('', '');
  const fail = (text) => {
    setCrashStatus(text, 'error');
    send.disabled = false;
    setText(send, 'Отправить отчёт + .txt');
  };
  try {
    const answer = await window.launcher.sendCrashReport(
        crashReportRequest(crashReport, $('crashComment').value));
    if (answer && answer.ok) {
      setCrashStatus('Отчёт и файл краша отправлены. Спасибо!', 'ok');
      setText(send, 'Отправлено');
      return;
    }
    fail(answer && answer.error ? String(answer.error) : 'Не удалось отправить');
  } catch (err) {
    fail(typeof err === 'string' && err ? err : errorMessageOf(err, 'Ошибка отправки'));
  }
}

(function bindDialogs() {
  $('crashSendBtn').addEventListener('click', () => sendCrashReport());
  $('crashCloseBtn').addEventListener('click', () => setShown($('crashOverlay'), false));
  const help = $('crashHelpLink');
  if (help) {
    help.addEventListener('click', (e) => {
      e.preventDefault();
      openHelp(help.dataset.topic || '#network-download');
    });
  }
})();
