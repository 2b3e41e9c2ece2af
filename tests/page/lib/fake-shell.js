'use strict';
// The shell's global script object as the page sees it, answering like the launcher's
// dispatcher: names matched exactly against the command table, arguments read in declared
// order with the dispatcher's texts, rejections as plain strings. A command that the table
// has but that the test has not scripted rejects as an unregistered command does, the way
// commands whose back end has not landed answer in the real program.

const fs = require('node:fs');
const path = require('node:path');

const TABLE_PATH = path.join(__dirname, '..', 'commands.json');

function loadCommandTable() { return JSON.parse(fs.readFileSync(TABLE_PATH, 'utf8')); }

function describeFound(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return 'boolean `' + v + '`';
  if (typeof v === 'number') {
    return Number.isInteger(v) ? 'integer `' + v + '`' : 'floating point `' + v + '`';
  }
  if (typeof v === 'string') return 'string ' + JSON.stringify(v);
  if (Array.isArray(v)) return 'sequence';
  return 'map';
}

function argCause(name, key, kind, args) {
  const present = Object.prototype.hasOwnProperty.call(args, key);
  const v = present ? args[key] : undefined;
  const optional = kind === 'optText' || kind === 'optValue' || kind === 'optBool';
  if (!present || (optional && v === null)) {
    return optional ? '' : 'command ' + name + ' missing required key ' + key;
  }
  const invalid = (wanted) => 'invalid type: ' + describeFound(v) + ', expected ' + wanted;
  switch (kind) {
    case 'text':
    case 'optText':
      return typeof v === 'string' ? '' : invalid('a string');
    case 'bool':
    case 'optBool':
      return typeof v === 'boolean' ? '' : invalid('a boolean');
    case 'int':
      return Number.isInteger(v) ? '' : invalid('i64');
    default:
      return '';
  }
}

// The rejection text for a call's arguments, or '' when they read.
function checkArgs(row, args) {
  for (const {key, kind} of row.args) {
    const cause = argCause(row.name, key, kind, args);
    if (cause) return 'invalid args `' + key + '` for command `' + row.name + '`: ' + cause;
  }
  return '';
}

function createFakeShell({table = loadCommandTable(), handlers = {}, clock} = {}) {
  const calls = [];
  const listeners = new Map();
  let listenConfirmDelay = 0;

  function invoke(cmd, rawArgs) {
    // The call crosses the IPC as JSON: undefined members vanish, as they do in the program.
    const args = rawArgs === undefined ? {} : JSON.parse(JSON.stringify(rawArgs));
    calls.push({cmd, args});
    return new Promise((resolve, reject) => {
      const row = table.find((r) => r.name === cmd);
      if (!row) return reject('Command ' + cmd + ' not found');
      const bad = checkArgs(row, args && typeof args === 'object' ? args : {});
      if (bad) return reject(bad);
      const handler = handlers[cmd];
      if (!handler) return reject('Command ' + cmd + ' not found');
      Promise.resolve()
          .then(() => handler(args, {clock}))
          .then((v) => resolve(v === undefined ? null : JSON.parse(JSON.stringify(v))), reject);
    });
  }

  function listen(name, handler) {
    const entry = {handler, active: true};
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(entry);
    const unlisten = () => {
      entry.active = false;
    };
    if (!listenConfirmDelay) return Promise.resolve(unlisten);
    return new Promise(
        (resolve) => clock.add(() => resolve(unlisten), listenConfirmDelay, [], false));
  }

  // The shell reports the window's focus as an event of its own.
  function onFocusChanged(handler) {
    return listen('shell://focus-changed', (e) => handler({payload: e.payload}));
  }

  return {
    api: {core: {invoke}, event: {listen}, window: {onFocusChanged}},
    calls,
    handlers,
    table,
    // Delivers a back-end event to every page listener, as the shell does.
    emit(name, payload) {
      const delivered = payload === undefined ? undefined : JSON.parse(JSON.stringify(payload));
      (listeners.get(name) || [])
          .filter((l) => l.active)
          .forEach((l) => l.handler({event: name, payload: delivered}));
    },
    listenerCount(name) { return (listeners.get(name) || []).filter((l) => l.active).length; },
    // Makes the shell confirm later subscriptions only after `ms` of the fake clock.
    delayListenConfirmation(ms) { listenConfirmDelay = ms; },
    callsOf(cmd) { return calls.filter((c) => c.cmd === cmd); },
  };
}

module.exports = {
  createFakeShell,
  loadCommandTable,
  checkArgs,
  TABLE_PATH
};
