'use strict';
// The page's command contract (commands.json, which the fake shell answers from) against the
// table the launcher was built with: every command the program registers must have the same
// keys, kinds and run mode here, in the same order. CTest passes the exporter program.

const test = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const {loadCommandTable} = require('./lib/fake-shell');

const exporter = process.env.VELDORAN_COMMANDS_PROGRAM;

test('the contract table has 95 commands, 30 synchronous, unique names', () => {
  const table = loadCommandTable();
  assert.equal(table.length, 95);
  assert.equal(table.filter((r) => r.run === 'sync').length, 30);
  assert.equal(new Set(table.map((r) => r.name)).size, 95);
});

test(
    'every command the launcher registers matches the contract',
    {skip: !exporter && 'no exporter given'}, () => {
      const exported = JSON.parse(execFileSync(exporter, {encoding: 'utf8'}));
      const contract = loadCommandTable();
      const index = new Map(contract.map((r, i) => [r.name, i]));
      let last = -1;
      for (const row of exported) {
        assert.ok(index.has(row.name), `unknown command ${row.name}`);
        const i = index.get(row.name);
        assert.deepEqual(row, contract[i], row.name);
        assert.ok(i > last, `${row.name} out of order`);
        last = i;
      }
    });
