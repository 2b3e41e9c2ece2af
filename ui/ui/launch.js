// Play button and launch progress. Until the launch controls are complete a press shows the
// back end's answer as an error line.
playBtn.addEventListener('click', async () => {
  if (playBtn.disabled || launching) return;
  const problem = validatePlay();
  if (problem) {
    showError(problem);
    return;
  }
  launching = true;
  updatePlayButton();
  try {
    const res = await window.launcher.launchGame({serverId: selectionId, ram: getLaunchRamGb()});
    if (res && res.ok === false) showError(res.error || 'Не удалось запустить игру');
  } catch (err) {
    showError(typeof err === 'string' ? err : errorMessageOf(err, 'Не удалось запустить игру'));
  } finally {
    launching = false;
    updatePlayButton();
  }
});
