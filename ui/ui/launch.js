// The play button: checks of the player's choice, the install confirmation, the launch, and the
// launch events until the game closes.

// Numbers each press that reached the launch; the closing event remembers the one it ended, so
// an answer that arrives after its game has already closed changes nothing.
let launchSeq = 0;
let closedSeq = 0;

function syncSidebarFeedback() {
  if (typeof updateFeedbackBox === 'function') updateFeedbackBox();
}

function siteDomain() {
  try {
    return new URL(getApiUrl()).hostname;
  } catch (err) {
    return 'veldoran.net';
  }
}

function hideLaunchPanels() {
  setShown($('progressPanel'), false);
  setShown($('installHint'), false);
  syncSidebarFeedback();
}

function launchModpack(friend) {
  if (friend) return getActiveModpack();
  const server = getSelectedServer();
  return server && server.modpackSpec ? server.modpackSpec : null;
}

function launchProfileId(friend, custom) {
  if (friend) return (friendGame && friendGame.modpack) || FRIEND_MODPACK_ID;
  if (custom) return CUSTOM_ID;
  const server = getSelectedServer();
  return server ? server.id : null;
}

// The closed-beta gate of the site; a failed check lets the server decide.
async function betaRefusal(server) {
  let answer;
  try {
    answer = await window.launcher.checkMmorpgBeta();
  } catch (err) {
    return '';
  }
  if (!answer || answer.enabled !== true || answer.hasAccess === true) return '';
  const path = answer.applyUrl || server.betaApplyUrl || '/closed-beta-test';
  return (server.name || 'Сервер') + ' в закрытом бета-тесте. Подайте заявку на ' + siteDomain() +
      path;
}

function mediaToolsWarning(answer) {
  const tools = answer && answer.mediaTools;
  const warnings = tools && Array.isArray(tools.warnings) ? tools.warnings : [];
  if (!warnings.length) return '';
  const more = warnings.length > 1 ? ' (+' + (warnings.length - 1) + ')' : '';
  return 'Медиа-инструменты: ' + warnings[0] + more;
}

function launchFailed(message) {
  const raw = message ? String(message) : 'Ошибка запуска';
  showError(formatCrashMessage(raw));
  if (!crashShown()) showCrashDialog({message: raw});
  launching = false;
  updatePlayButton();
  hideLaunchPanels();
}

async function onPlayClick() {
  if (launching) return;
  const username = getLaunchUsername();
  const version = getActiveVersionLabel();
  const custom = isCustomMode();
  const friend = isFriendMode();
  const server = custom || friend ? null : getSelectedServer();

  if (friend) {
    if (!(await ensureLoggedInForFriend())) {
      showError('Сессия истекла — нажмите «Войти через сайт» или войдите заново');
      return;
    }
  } else if (!custom && !(currentUser && currentUser.username)) {
    showError('Войдите в аккаунт ' + siteDomain());
    return;
  }
  if (username.length < 3) {
    showError('Никнейм минимум 3 символа');
    return;
  }
  if (!custom && !friend && !server) {
    showError('Выберите сервер');
    return;
  }
  // The checks above may wait; a second press meanwhile must not start a second launch.
  if (launching) return;
  if (server && serverIsZbt(server)) {
    launching = true;
    const refusal = await betaRefusal(server);
    launching = false;
    if (refusal) {
      showError(refusal);
      updatePlayButton();
      return;
    }
  }

  launching = true;
  playBtn.disabled = true;
  playBtn.textContent = activeInstallState === 'missing' ? 'Подготовка установки…' : 'Запуск…';
  showError('');

  const modpack = launchModpack(friend);
  const profileId = launchProfileId(friend, custom);
  if (!(await confirmInstallIfNeeded(version, modpack, profileId))) {
    launching = false;
    updatePlayButton();
    return;
  }
  if (friend) {
    launching = false;
    updatePlayButton();
    showFriendGuideAndLaunch({version, modpack, profileId, username});
    return;
  }

  await runLaunchRequest(
      {
        mode: custom ? 'custom' : 'server',
        username,
        version,
        server: server || null,
        modpack: modpack || null,
        profileId,
      },
      async () => {
        await showInstallEstimate(version, modpack, profileId);
        persistRamSetting();
      });
}

// From a request that passed every check to the running game: the progress panel, the launch
// and its answer. `prepare` runs while the panel already shows (the play button's install
// estimate); the memory is read when the request goes out. The caller has set `launching`.
async function runLaunchRequest(request, prepare) {
  launchSeq += 1;
  const seq = launchSeq;
  setShown($('progressPanel'), true);
  if ($('progressFill')) $('progressFill').style.width = '0%';
  if (prepare) await prepare();
  setText($('progressPhase'), 'Подготовка Minecraft ' + request.version + '...');
  let answer;
  try {
    answer = await window.launcher.launchGame({...request, ram: getLaunchRamGb()});
  } catch (err) {
    answer = {ok: false, error: typeof err === 'string' ? err : errorMessageOf(err, '')};
  }
  if (answer && answer.ok === false) {
    launchFailed(answer.error || answer.message);
    return;
  }
  // The game has come and gone before its start was answered: the closing event said it all.
  if (closedSeq === seq) return;
  playBtn.textContent = 'Игра запущена';
  hideLaunchPanels();
  const warning = mediaToolsWarning(answer);
  if (warning) showError(warning);
  syncSidebarFeedback();
  // The launch has just installed what the status line still calls missing.
  refreshInstallStatus();
}

function onLaunchClosed(data) {
  const d = data && typeof data === 'object' ? data : {};
  closedSeq = launchSeq;
  launching = false;
  updatePlayButton();
  setShown($('progressPanel'), false);
  if (isPresent(d.code) && Number(d.code) !== 0) {
    const report = {
      ...d,
      message: d.message || 'Игра закрылась (код ' + formatExitCode(d) + ')',
      // Signed as in the message, so the dialog and the report show one number.
      exitCode: isPresent(d.exitCode) ? d.exitCode : signedExitCode(d.code),
      logTail: d.logTail || '',
    };
    showError(formatCrashMessage(report.message));
    showCrashDialog(report);
  } else if (isPresent(d.code) && $('installHint')) {
    showInstallHint(
        'Игра закрылась после сохранения. Нажмите «Играть» ещё раз — Minecraft не перезапускается сам.');
  }
  syncSidebarFeedback();
  updatePlayButton();
  if (getActiveVersionLabel() !== '—') refreshInstallStatus();
}

function onLaunchError(data) {
  const d = data && typeof data === 'object' ? data : {};
  const report = {
    ...d,
    message: d.message || d.error || '',
    exitCode: isPresent(d.exitCode) ? d.exitCode :
        isPresent(d.code)           ? d.code :
                                      null,
    code: d.code,
    logTail: d.logTail || '',
  };
  showError(formatCrashMessage(report.message));
  showCrashDialog(report);
}

(function bindLaunch() {
  playBtn.addEventListener('click', () => onPlayClick());
  window.launcher.onProgress((data) => setProgress(data));
  window.launcher.onClosed((data) => onLaunchClosed(data));
  window.launcher.onError((data) => onLaunchError(data));
})();
