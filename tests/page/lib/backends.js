'use strict';
// Scripted back ends for the page tests: a signed-in player with a server list, and the
// pieces tests vary.

const SERVERS = [
  {
    id: 'rpg',
    name: 'RPG',
    mode: 'MMO',
    version: '1.20.1',
    statusKnown: true,
    online: true,
    players: 3,
    max: 50
  },
  {
    id: 'techno',
    name: 'Techno',
    mode: 'Магия',
    version: '1.19.2',
    statusKnown: true,
    online: true,
    players: 1,
    max: 20
  },
];

function signedIn(overrides = {}) {
  return {
    check_auth: () => ({authenticated: true}),
    get_profile: () => ({username: 'Steve', coins: 42, privilege: 'VIP'}),
    cached_launcher_data: () => ({servers: SERVERS.map((s) => ({...s})), status: []}),
    fetch_launcher_data: () =>
        ({servers: SERVERS.map((s) => ({...s})), status: [], apiUrl: 'https://veldoran.net'}),
    fetch_servers_status: () => [],
    check_mmorpg_beta: () => ({ok: true, hasAccess: false}),
    fetch_mc_versions: () => ({flat: [], groups: []}),
    get_max_ram_gb: () => 16,
    fetch_server_privilege: () => ({ok: true, privilege: 'VIP'}),
    fetch_server_skin: () => ({ok: true}),
    fetch_friends: () => ({friends: [], incoming: []}),
    fetch_media_mode_status: () => ({ok: true, approved: false}),
    launch_game: () => ({ok: true}),
    check_version_status: () => ({installed: true}),
    fetch_retention: () => ({ok: true}),
    ...overrides,
  };
}

// A handler that answers only after `ms` of the page's fake clock.
function later(ms, value) {
  return (args, {clock}) =>
             new Promise((resolve) => clock.add(() => resolve(value), ms, [], false));
}

function never() { return () => new Promise(() => {}); }

// A handler that rejects with the back end's plain text.
function refuse(text) { return () => Promise.reject(text); }

// A handler that gives its answers in turn and then the last one for good; an answer that is a
// function is a handler itself (`later`, `never`, `refuse`).
function inTurn(...answers) {
  let asked = 0;
  return (args, ctx) => {
    const next = answers[Math.min(asked++, answers.length - 1)];
    return typeof next === 'function' ? next(args, ctx) : next;
  };
}

module.exports = {
  SERVERS,
  signedIn,
  later,
  never,
  refuse,
  inTurn
};
