'use strict';
// The back end says common network causes in plain Russian (as `Update`'s windows do), not in
// libcurl's words: the page's help rules must still find them. The texts come from the launcher's
// own code when CTest passes its printer (veldoran-plain-words); a copy of them stands in
// otherwise.

const test = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const {loadPage} = require('./lib/page');

const printer = process.env.VELDORAN_PLAIN_WORDS_PROGRAM;
const CHECK = ' Проверьте подключение к интернету.';
const KNOWN = [
  {cause: 'not-found', plain: 'Не найден сервер veldoran.net.' + CHECK},
  {cause: 'refused', plain: 'Не удалось подключиться к серверу veldoran.net.' + CHECK},
  {cause: 'no-answer', plain: 'Не удалось связаться с сервером veldoran.net.' + CHECK},
  {cause: 'reset', plain: 'Соединение с сервером veldoran.net оборвалось.' + CHECK},
  {cause: 'timeout', plain: 'Сервер veldoran.net не ответил вовремя.' + CHECK},
  {
    cause: 'secure',
    plain: 'Не удалось установить защищённое соединение с сервером veldoran.net. Проверьте, ' +
        'верны ли дата и время на компьютере.'
  },
  {cause: 'broken', plain: 'Соединение с сервером оборвалось во время скачивания.' + CHECK},
  {
    cause: 'stalled',
    plain: 'Скачивание остановилось: сервер перестал присылать данные.' + CHECK
  },
];

function plainWords() {
  return printer ? JSON.parse(execFileSync(printer, {encoding: 'utf8'})) : KNOWN;
}

// Where each cause's help lives, and the sentence the launch controls put in its place.
const TOPIC = (cause) => (cause === 'secure' ? '#ssl' : '#network-download');
const NO_SERVER = 'Нет связи с сервером. Проверьте интернет и повторите попытку.';
const TIMEOUT =
    'Не удалось подключиться к серверу загрузки. Проверьте интернет и попробуйте снова через минуту.';
const BROKEN =
    'Обрыв загрузки файлов игры. Проверьте интернет, отключите VPN/антивирус и нажмите «Играть» ещё раз — лаунчер докачает недостающее.';
const LAUNCH_LINE = {
  'not-found': NO_SERVER,
  'refused': NO_SERVER,
  'no-answer': NO_SERVER,
  'timeout': TIMEOUT,
  'broken': BROKEN,
  'stalled': BROKEN,
};

test('the printer and its stand-in name the same causes in the same words', {
  skip: !printer && 'no printer given'
}, () => {
  assert.deepEqual(plainWords(), KNOWN);
});

test('every plain cause finds its help: error line, login form and crash dialog', async () => {
  const page = await loadPage({handlers: {open_external: () => null}});
  for (const {cause, plain} of plainWords()) {
    page.evaluate(`showError(${JSON.stringify(plain)})`);
    assert.equal(page.$('errorMsg').textContent, plain, cause);
    assert.equal(page.$('errorHelp').dataset.topic, TOPIC(cause), cause);
    assert.equal(page.shown('errorHelp'), true, cause);

    page.evaluate(`showAuthError(${JSON.stringify(plain)})`);
    assert.equal(page.$('authError').textContent, plain, cause);
    assert.equal(page.$('authHelpLink').dataset.topic, TOPIC(cause), cause);
    assert.equal(page.$('authHelpLink').textContent, 'Решение на странице помощи →', cause);

    page.evaluate(`showCrashDialog({message: ${JSON.stringify(plain)}})`);
    assert.equal(page.shown('crashHelpLink'), true, cause);
    assert.equal(page.$('crashHelpLink').dataset.topic, TOPIC(cause), cause);
    // The launch controls' own sentence where they have one; else the plain words as they are.
    assert.equal(
        page.window.formatCrashMessage(plain), LAUNCH_LINE[cause] || plain, cause);
  }
  page.close();
});
