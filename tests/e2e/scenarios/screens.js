// Runs after the page's own scripts: puts the screens into the states whose look is checked,
// measures them in the real engine and reports each state, holding it a few seconds for the
// driver's screenshot. States: the login box with everything shown (top, then scrolled to
// the end), the notifications question, then the main application with both drop-down lists
// shown and one focused.
(async () => {
  const {sleep, $, shown, waitFor, report, holder, checklist, waitForLoginForm} = window.e2e;
  const {errorText} = window.e2e;
  const {failures, check} = checklist();
  const hold = holder(3500);
  const css = (node, property) => getComputedStyle(node).getPropertyValue(property);
  const rgb = (text) => (text.match(/[\d.]+/g) || []).map(Number);
  const dark = (node) => {
    const [r, g, b] = rgb(css(node, 'background-color'));
    return r + g + b < 120;
  };

  try {
    await waitForLoginForm();
    // The window's first frames reach the X server late; the first capture must not be one.
    await sleep(4000);

    // The login box at its tallest: pending banner, resend button, error line and help link.
    showPendingVerification('Письмо отправлено на p***@example.com', 'player');
    showAuthError('Неверный логин или пароль');
    await sleep(300);
    const screen = $('authScreen');
    const card = screen.querySelector('.login-card');
    const bar = document.querySelector('.titlebar').getBoundingClientRect();
    const box = card.getBoundingClientRect();
    for (const id of ['authPendingBanner', 'authResendBtn', 'authError', 'authHelpLink']) {
      const r = $(id).getBoundingClientRect();
      check(id + ' shown', r.height > 0 && r.width > 0, r.height);
    }
    check('box top below the title bar', box.top >= bar.bottom, {top: box.top, bar: bar.bottom});
    check(
        'screen below the title bar', screen.getBoundingClientRect().top >= bar.bottom - 1,
        screen.getBoundingClientRect().top);
    const fits = box.height <= screen.clientHeight;
    check(
        'a box taller than the screen scrolls', fits || screen.scrollHeight > screen.clientHeight,
        {box: box.height, screen: screen.clientHeight, scroll: screen.scrollHeight});
    // The remember-me box in the real engine.
    const remember = $('authRemember');
    check(
        'check box without native look',
        css(remember, 'appearance') === 'none' || css(remember, '-webkit-appearance') === 'none',
        css(remember, 'appearance'));
    check(
        'ticked box is gold', rgb(css(remember, 'background-color')).join() === '201,162,84',
        css(remember, 'background-color'));
    await hold('auth-full', {boxHeight: Math.round(box.height), screenHeight: screen.clientHeight});

    screen.scrollTop = screen.scrollHeight;
    await sleep(300);
    const help = $('authHelpLink').getBoundingClientRect();
    const area = screen.getBoundingClientRect();
    check(
        'help link reachable', help.bottom <= area.bottom + 1 && help.top >= area.top,
        {help: [help.top, help.bottom], area: [area.top, area.bottom]});
    await hold('auth-full-end', {scrollTop: screen.scrollTop});

    // Title-bar icons are our drawings, painted as masks of the text colour.
    for (const [id, file] of [
             ['btnSettings', 'settings.svg'], ['btnMin', 'minimize.svg'],
             ['btnClose', 'close.svg']]) {
      const icon = $(id).querySelector('.icon');
      check(id + ' icon', !!icon, null);
      if (!icon) continue;
      const mask = css(icon, 'mask-image') || css(icon, '-webkit-mask-image');
      const r = icon.getBoundingClientRect();
      check(
          id + ' drawing', mask.includes(file) && r.width === 16 && r.height === 16,
          {mask, w: r.width, h: r.height});
    }

    // Back to a plain form, then in through the form.
    showAuthError('');
    $('authPendingBanner').style.display = 'none';
    $('authResendBtn').style.display = 'none';
    screen.scrollTop = 0;
    $('authUser').value = 'player';
    $('authPass').value = 'password1';
    $('authSubmit').click();
    await waitFor(
        'the main application', () => shown('mainApp') || !!$('authError').textContent, 30000);
    if (!shown('mainApp')) throw new Error('login failed: ' + $('authError').textContent);
    // The one-time notifications question covers the window: its lines, the three kinds and
    // the hint all inside its panel; then answer it "later".
    await waitFor('the notifications question', () => shown('notifyOverlay'), 10000)
        .catch(() => {});
    check('notifications question shown', shown('notifyOverlay'), null);
    if (shown('notifyOverlay')) {
      const panel = $('notifyOverlay').querySelector('.panel').getBoundingClientRect();
      const lines = [...$('notifyOverlay').querySelectorAll('p, li, button')].map((n) => {
        const r = n.getBoundingClientRect();
        return {
          text: n.textContent.trim(),
          inside: r.height > 0 && r.top >= panel.top && r.bottom <= panel.bottom,
        };
      });
      check(
          'notifications question lines inside the panel',
          lines.length === 7 && lines.every((l) => l.inside), lines);
      await hold('notify-question', {lines: lines.length});
      $('notifyLaterBtn').click();
    }
    // A card whose server has no picture of its own (the list is the page's, redrawn now).
    if (typeof renderServers === 'function') {
      servers = [
        {
          id: 'e2e-plain',
          name: 'Без картинки',
          mode: 'Выживание',
          statusKnown: true,
          online: true,
          players: 7
        },
        {
          id: 'e2e-text',
          name: 'Со значком',
          mode: 'RPG',
          statusKnown: true,
          online: true,
          players: 3,
          icon: 'RPG'
        },
      ];
      renderServers(true);
    }
    await sleep(500);

    // Both lists shown, with choices, one focused: dark fields with our arrow and focus ring.
    // Both lists belong to the custom mode's panel; shown here whatever the selection is.
    $('nickCustomField').style.display = '';
    $('clientSelect').style.display = '';
    const nicks = $('nickSelect');
    nicks.textContent = '';
    for (const nick of ['player', 'Steve_2', 'Alex']) nicks.appendChild(new Option(nick, nick));
    const clients = $('clientSelect');
    // Plain rows without group headings, so that the driver finds the chosen row first.
    clients.textContent = '';
    for (const v of ['1.20.1', '1.19.2']) clients.appendChild(new Option(v, v));
    for (const select of [nicks, clients]) {
      check(
          select.id + ' native look off',
          css(select, 'appearance') === 'none' || css(select, '-webkit-appearance') === 'none',
          css(select, 'appearance'));
      check(select.id + ' dark field', dark(select), css(select, 'background-color'));
      check(
          select.id + ' arrow', css(select, 'background-image').includes('chevron-down.svg'),
          css(select, 'background-image'));
      check(select.id + ' light text', rgb(css(select, 'color'))[0] > 200, css(select, 'color'));
    }
    const near = (text, want) => rgb(text).slice(0, 3).every((v, i) => Math.abs(v - want[i]) <= 3);
    const ringShown = () => css(clients, 'box-shadow').includes('201, 162, 84') &&
        near(css(clients, 'border-top-color'), [201, 162, 84]);
    // Past the ring's short transition (colours compared within rounding); on a busy machine the
    // window can take a while to receive focus, so the field is focused again while waiting.
    for (let waited = 0; waited < 5000 && !ringShown(); waited += 200) {
      clients.focus();
      await sleep(200);
    }
    check(
        'focus ring',
        css(clients, 'box-shadow').includes('201, 162, 84') &&
            near(css(clients, 'border-top-color'), [201, 162, 84]),
        {shadow: css(clients, 'box-shadow'), border: css(clients, 'border-top-color')});

    const cards = [...document.querySelectorAll('#serversGrid .server-card .server-icon')];
    const drawn = cards.filter((n) => n.querySelector('.icon-gamepad'));
    check(
        'the card without a picture shows the drawing', drawn.length === 1,
        {cards: cards.length, drawn: drawn.length});
    for (const n of drawn) {
      const r = n.querySelector('.icon-gamepad').getBoundingClientRect();
      check('card drawing size', r.width === 26 && r.height === 26, [r.width, r.height]);
    }
    // The driver opens the version list with a real click at this point, then captures it.
    const list = clients.getBoundingClientRect();
    report({
      step: 'main-controls',
      cards: cards.length,
      drawnIcons: drawn.length,
      select: {
        x: Math.round(list.left + list.width / 2),
        y: Math.round(list.top + list.height / 2),
        left: Math.round(list.left),
        width: Math.round(list.width),
        bottom: Math.round(list.bottom)
      }
    });
    await sleep(7000);

    report({pass: failures.length === 0, failures});
  } catch (err) {
    failures.push(errorText(err));
    report({pass: false, failures});
  }
})();
