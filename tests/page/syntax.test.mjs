// Every page script, filled as the program fills it, is a script a browser
// accepts; and every placeholder in it is one the tests know.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { fill, pageDir, pageScriptNames, source } from './harness.mjs';

// How the program runs each script: injected or evaluated as it is, or, for
// a family's script, inside the function scope every family script gets.
const familyScripts = new Set(['drag_region', 'event_internals']);

// Placeholders whose text is a piece of code rather than a value, and the
// forms it takes.
const variants = {
  core: [{ FREEZE: '' }, { FREEZE: 'Object.freeze(Object.prototype);' }],
  side_button_release: [{ HISTORY_STEP: 'back' }, { HISTORY_STEP: 'forward' }],
};

test('every page script compiles with its placeholders filled', () => {
  const scripts = pageScriptNames();
  assert.ok(scripts.length >= 11, `only ${scripts.length} scripts in ${pageDir}`);
  for (const name of scripts) {
    for (const overrides of variants[name] ?? [{}]) {
      const filled = fill(source(name), overrides);
      assert.doesNotMatch(filled, /@[A-Za-z0-9_]+@/, `${name}: a placeholder is left`);
      const code = familyScripts.has(name) ? `(function () { ${filled} })();` : filled;
      assert.doesNotThrow(() => new vm.Script(code, { filename: `${name}.js` }), name);
    }
  }
});

test('a placeholder the tests do not know fails the check', () => {
  assert.throws(() => fill('const a = @NOT_A_PLACEHOLDER@;'), /unknown placeholder @NOT_A_PLACEHOLDER@/);
  assert.equal(fill('a@BRIDGE@b').includes('@'), false);
});

test('the build embeds every script of bridge/page and nothing else', () => {
  const lists = readFileSync(join(pageDir, '..', 'CMakeLists.txt'), 'utf8');
  const listed = /set\(HALVENOR_PAGE_SCRIPTS([^)]*)\)/.exec(lists);
  assert.ok(listed, 'bridge/CMakeLists.txt sets HALVENOR_PAGE_SCRIPTS');
  const embedded = listed[1].trim().split(/\s+/).sort();
  assert.deepEqual(embedded, pageScriptNames());
});
