// The package's plans against prodtag-stamp, run by tests/npm.sh: the same
// stamped bytes, lengths and refusal messages for the same files and tags;
// more bytes asked for where the first ones do not reach; ETags.
//   PRODTAG_STAMPER, PRODTAG_NPM_FILES, PRODTAG_NPM_PACKAGE from npm.sh

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const { PRODTAG_STAMPER: stamper, PRODTAG_NPM_FILES: files, PRODTAG_NPM_PACKAGE: packageDir } = process.env;
const from = (path) => import(pathToFileURL(join(packageDir, path)));
const api = await from('src/plan.js');
const { prepareFile } = await from('src/node_file.js');
const { stampingCode } = await from('src/wasm.js');
const { prepare, prepareFrom, plan, untaggedPlan, NeedMoreBytes, HEAD_BYTES, END_BYTES } = api;

const path = (name) => join(files, name);

// The program's stamped bytes, or its message after "Error: ".
function program(...args) {
  const run = spawnSync(stamper, args, { maxBuffer: 1 << 26 });
  if (run.status === 0) return { bytes: new Uint8Array(run.stdout) };
  const error = run.stderr.toString();
  assert.match(error, /^Error: /);
  return { message: error.slice('Error: '.length).replace(/\r?\n$/, '') };
}

// The stamped file made from the plan's pieces and the original's bytes.
function assemble(stamp, original) {
  const out = new Uint8Array(stamp.length);
  let at = 0;
  for (const piece of stamp.pieces) {
    assert.equal(piece.at, at, 'the pieces follow one another');
    const bytes = piece.bytes ?? original.subarray(piece.fileOffset, piece.fileOffset + piece.length);
    assert.equal(bytes.length, piece.length);
    out.set(bytes, at);
    at += piece.length;
  }
  assert.equal(at, stamp.length, 'the pieces cover the stamped file');
  return out;
}

// The whole file, as both sides.
const whole = (name, options = {}) => {
  const bytes = new Uint8Array(readFileSync(path(name)));
  return prepare(bytes, bytes, bytes.length, { name: path(name), ...options });
};

const stampable = [
  'plain.bin', 'stamped.bin', 'unsigned32.exe', 'checksum.exe', 'unsigned64.exe', 'wrong-checksum.exe',
  'signed-stamped.exe',
  ...[32, 64].flatMap((bits) =>
    ['plain', 'timestamped', 'nested', 'timestamped+nested'].map((how) => `signed${bits}-${how}.exe`)),
];
const tags = ['PROD', 'PROD 50% off', 'PROD é € 日本', `PROD${'x'.repeat(96)}`, `PROD${'%'.repeat(48)}`];

test('the stamped bytes and length are the program\'s', async (t) => {
  for (const name of stampable) {
    await t.test(name, async () => {
      const original = new Uint8Array(readFileSync(path(name)));
      const prepared = await prepareFile(path(name));
      assert.equal(prepared.size, original.length);
      for (const tag of tags) {
        const stamp = plan(prepared, tag);
        const expected = program('-o', '-', path(name), tag).bytes;
        assert.ok(expected, `${name} ${tag}: the program stamps`);
        assert.deepEqual(assemble(stamp, original), expected, `${name} ${tag}`);
        assert.equal(stamp.size, original.length);
        assert.equal(String(stamp.length), execFileSync(stamper, ['--length', path(name), tag]).toString().trim());
      }
    });
  }
});

test('refusals throw the program\'s message', async (t) => {
  // Refused whatever the tag: by prepare.
  for (const name of ['damaged.exe', 'short.exe', 'appended.exe']) {
    await t.test(name, async () => {
      const { message } = program('-o', '-', path(name), 'PROD');
      assert.ok(message, `${name}: the program refuses it`);
      await assert.rejects(prepareFile(path(name)), { message });
      assert.throws(() => whole(name), { message });
    });
  }
  // Too short for the tag: by plan.
  for (const name of ['tiny.bin', 'empty.bin']) {
    await t.test(name, async () => {
      const { message } = program('-o', '-', path(name), 'PROD');
      assert.ok(message, `${name}: the program refuses it`);
      assert.throws(() => plan(whole(name), 'PROD'), { message });
      const prepared = await prepareFile(path(name));
      assert.throws(() => plan(prepared, 'PROD'), { message });
    });
  }
  await t.test('a tiny file that a longer tag makes long enough', async () => {
    const tag = `PROD${'y'.repeat(90)}`;
    const bytes = new Uint8Array(readFileSync(path('tiny.bin')));
    assert.throws(() => prepare(bytes.subarray(0, 4), bytes.subarray(6), 10), { head: 10, end: 10 });
    const expected = program('-o', '-', path('tiny.bin'), tag).bytes;
    assert.deepEqual(assemble(plan(await prepareFile(path('tiny.bin')), tag), bytes), expected);
  });
  const refusedTags = ['nope', 'PROD\u0001', 'PROD a PROD b', `PROD${'x'.repeat(97)}`, `PROD${'%'.repeat(49)}`, ''];
  for (const name of ['plain.bin', 'signed64-nested.exe']) {
    for (const tag of refusedTags) {
      await t.test(`${name} ${JSON.stringify(tag)}`, async () => {
        const { message } = program('-o', '-', path(name), tag);
        assert.ok(message, 'the program refuses it');
        assert.throws(() => plan(whole(name), tag), { message });
      });
    }
  }
  // A JavaScript string may hold a lone surrogate, which no UTF-8 can
  // carry: refused as the program refuses the bytes such a string would be
  // taken for, where an encoder would have made it U+FFFD and stamped that.
  for (const [tag, bytes] of [
    ['PROD \ud800', 'PROD \\355\\240\\200'],
    ['PROD \udc00x', 'PROD \\355\\260\\200x'],
    ['PROD x\udfff', 'PROD x\\355\\277\\277'],
    ['PROD \ude00\ud83d', 'PROD \\355\\270\\200\\355\\240\\275'],
  ]) {
    await t.test(`a lone surrogate: ${JSON.stringify(tag)}`, () => {
      const run = spawnSync('/bin/sh', ['-c', 'exec "$0" -o - "$1" "$(printf "$2")"', stamper, path('plain.bin'), bytes]);
      const error = run.stderr.toString();
      assert.match(error, /^Error: /, 'the program refuses it');
      assert.throws(() => plan(whole('plain.bin'), tag), { message: error.slice('Error: '.length).replace(/\r?\n$/, '') });
    });
  }
  await t.test('a surrogate pair is a character like any other', () => {
    const tag = 'PROD \ud83d\ude00 x';
    const bytes = new Uint8Array(readFileSync(path('plain.bin')));
    assert.deepEqual(assemble(plan(whole('plain.bin'), tag), bytes), program('-o', '-', path('plain.bin'), tag).bytes);
  });
  await t.test('a file that is not there', async () => {
    const { message } = program('-o', '-', path('missing.bin'), 'PROD');
    await assert.rejects(prepareFile(path('missing.bin')), { message });
  });
});

// prepareFrom over the file's bytes, with every read it makes.
async function preparedThrough(name) {
  const bytes = new Uint8Array(readFileSync(path(name)));
  const reads = [];
  const read = async (offset, length) => {
    reads.push([offset, length]);
    return bytes.slice(offset, offset + length);
  };
  return { bytes, reads, prepared: await prepareFrom(read, bytes.length, { name: path(name) }) };
}

test('a failure\'s code says its kind, whether the file was given whole or in part', async (t) => {
  const refused = { code: 'PRODTAG_STAMP_REFUSED' };
  const unread = { code: 'PRODTAG_STAMP_READ_FAILED' };
  await t.test('a damaged file', async () => {
    assert.throws(() => whole('damaged.exe'), refused);
    await assert.rejects(prepareFile(path('damaged.exe')), refused);
  });
  await t.test('a refused tag', async () => {
    assert.throws(() => plan(whole('signed32-plain.exe'), 'PROD a PROD b'), refused);
    const prepared = await prepareFile(path('signed32-plain.exe'));
    assert.throws(() => plan(prepared, 'PROD a PROD b'), refused);
  });
  await t.test('a file that cannot be read', async () => {
    await assert.rejects(prepareFile(files), { ...unread, message: `Cannot open file '${files}'` });
    await assert.rejects(prepareFrom(async () => new Uint8Array(1), 3000, { name: 'short' }),
      { ...unread, message: "Cannot read file 'short'" });
  });
  await t.test('memory that runs out', () => {
    // The package's own allocation in the WebAssembly's memory, made to fail.
    const code = stampingCode();
    const malloc = code._malloc;
    code._malloc = () => 0;
    try {
      assert.throws(() => whole('plain.bin'), { code: 'PRODTAG_STAMP_NO_MEMORY', message: 'Out of memory' });
    } finally {
      code._malloc = malloc;
    }
  });
  await t.test('a fault of the caller\'s has none', () => {
    assert.throws(() => plan(whole('plain.bin'), 42), (error) => error instanceof TypeError && !('code' in error));
  });
});

test('more bytes are asked for where the first ones do not reach', async (t) => {
  await t.test('an ordinary file is prepared from the first reads', async () => {
    const { reads, bytes } = await preparedThrough('signed64-timestamped+nested.exe');
    assert.ok(bytes.length > HEAD_BYTES + END_BYTES || reads.length === 1);
    assert.ok(reads.length <= 2, JSON.stringify(reads));
  });
  await t.test('an empty file is asked for nothing', async () => {
    assert.deepEqual((await preparedThrough('empty.bin')).reads, []);
  });
  for (const name of ['signed32-timestamped.exe', 'checksum.exe', 'stamped.bin', 'wrong-checksum.exe']) {
    await t.test(`${name}: tiny sides, grown as asked`, () => {
      const bytes = new Uint8Array(readFileSync(path(name)));
      let head = 16;
      let end = 16;
      let asked = 0;
      for (;;) {
        try {
          const prepared = prepare(bytes.subarray(0, head), bytes.subarray(bytes.length - end), bytes.length);
          for (const tag of tags)
            assert.deepEqual(assemble(plan(prepared, tag), bytes), program('-o', '-', path(name), tag).bytes);
          break;
        } catch (error) {
          if (!(error instanceof NeedMoreBytes)) throw error;
          assert.ok(error.head >= head && error.end >= end && error.head + error.end > head + end, 'asks for more');
          head = Math.min(error.head, bytes.length);
          end = Math.min(error.end, bytes.length);
          asked++;
        }
      }
      assert.ok(asked >= 1 && asked <= 8, `asked ${asked} times`);
    });
  }
  await t.test('a CheckSum that cannot be right asks for the whole file', async () => {
    const bytes = new Uint8Array(readFileSync(path('wrong-checksum.exe')));
    assert.ok(bytes.length > HEAD_BYTES + END_BYTES);
    const head = bytes.subarray(0, HEAD_BYTES);
    const end = bytes.subarray(bytes.length - END_BYTES);
    assert.throws(() => prepare(head, end, bytes.length), { name: 'NeedMoreBytes', head: bytes.length });
    const { reads } = await preparedThrough('wrong-checksum.exe');
    assert.deepEqual(reads.at(-1), [0, bytes.length]);
    // A right one in a file as large does not.
    assert.throws(() => prepare(head, bytes.subarray(0, 10), bytes.length), NeedMoreBytes);
  });
});

test('plans are the same for the same file and tag; ETags differ by tag and identity', async () => {
  const one = await prepareFile(path('signed32-nested.exe'));
  const again = await prepareFile(path('signed32-nested.exe'));
  assert.deepEqual(plan(one, 'PROD a'), plan(again, 'PROD a'));
  assert.ok(Object.isFrozen(plan(one, 'PROD a')) && Object.isFrozen(plan(one, 'PROD a').pieces));
  const etags = new Set([
    plan(one, 'PROD a').etag,
    plan(one, 'PROD b').etag,
    untaggedPlan(one).etag,
    plan(whole('signed32-nested.exe', { identity: 'one' }), 'PROD a').etag,
    plan(whole('signed32-nested.exe', { identity: 'two' }), 'PROD a').etag,
    plan(whole('signed32-nested.exe'), 'PROD a').etag,
  ]);
  assert.equal(etags.size, 6);
  for (const etag of etags) assert.match(etag, /^"[0-9a-f]{64}"$/);
  assert.equal(plan(whole('plain.bin', { identity: 'x' }), 'PROD a').etag,
               plan(whole('plain.bin', { identity: 'x' }), 'PROD a').etag);
  // The bytes given are the prepared file's own copy, a Buffer's too.
  const given = readFileSync(path('signed32-nested.exe'));
  const kept = prepare(given, given, given.length);
  given.fill(0);
  assert.deepEqual(plan(kept, 'PROD a').pieces, plan(one, 'PROD a').pieces);
  const untagged = untaggedPlan(one);
  assert.deepEqual(untagged.pieces, [{ at: 0, length: one.size, fileOffset: 0 }]);
  assert.equal(untagged.length, one.size);
});

test('the bytes kept from preparing are the file\'s, where they hold the range; a plan knows its file', async () => {
  // A file prepared whole (its CheckSum cannot be right), and one from its sides.
  const { bytes, prepared } = await preparedThrough('wrong-checksum.exe');
  const other = Uint8Array.from({ length: bytes.length }, (_, i) => (i * 7) & 0xff);
  const sides = prepare(other.subarray(0, 4096), other.subarray(other.length - 4096), other.length);
  const { preparedBytes, preparedFileOf } = api;
  const cases = [[0, 99], [4000, 4095], [4000, 4096], [150000, 150010], [bytes.length - 4096, bytes.length - 1], [bytes.length - 1, bytes.length - 1]];
  for (const [start, end] of cases) {
    const kept = (start >= 4096 && start < other.length - 4096) || end === 4096 ? null : other.slice(start, end + 1);
    assert.deepEqual(preparedBytes(sides, start, end), kept, `${start}-${end} of the sides`);
    assert.deepEqual(preparedBytes(prepared, start, end), bytes.slice(start, end + 1), `${start}-${end} of the whole`);
  }
  assert.throws(() => preparedBytes(sides, 0, bytes.length), RangeError);
  assert.throws(() => preparedBytes(sides, 5, 4), RangeError);
  const stamp = plan(sides, 'PROD a');
  assert.equal(preparedFileOf(stamp), sides);
  assert.equal(preparedFileOf(untaggedPlan(sides)), sides);
  assert.equal(preparedFileOf({ ...stamp }), undefined);
});

test('the package\'s version is the program\'s', () => {
  const manifest = JSON.parse(readFileSync(join(packageDir, 'package.json')));
  assert.equal(`prodtag-stamp ${manifest.version}`, execFileSync(stamper, ['--version']).toString().trim());
});

test('a compiled module loads it where code is not compiled at run time; nothing before', () => {
  const script = `
    const { init, prepare, plan } = await import(${JSON.stringify(pathToFileURL(join(packageDir, 'src/plan.js')).href)});
    const bytes = new Uint8Array(200).fill(65);
    try { prepare(bytes, bytes, 200); console.log('loaded early'); } catch (error) { console.log(error.message); }
    const wasm = await import('node:fs').then((fs) => fs.readFileSync(${JSON.stringify(join(packageDir, 'dist/prodtag_stamp.wasm'))}));
    await init(new WebAssembly.Module(wasm));
    console.log(plan(prepare(bytes, bytes, 200), 'PROD w').length);`;
  // Without eval, as in a Worker.
  const run = spawnSync(process.execPath, ['--disallow-code-generation-from-strings', '--input-type=module', '-e', script]);
  assert.equal(run.stderr.toString(), '');
  assert.deepEqual(run.stdout.toString().trim().split('\n'), [
    'prodtag-stamp: the WebAssembly is not loaded: await ready() (Node) or init(module)',
    String(200 + 15 + 6),
  ]);
});
