// Prints what planning a stamp costs in Node with the npm package: for each
// file, preparing it from disk (prepareFile) and planning a tag's stamp, the
// first call and the median and 99th percentile of many after it, in ms.
//   node bench/npm_plan.mjs PACKAGE_FOLDER FILE...
// bench/npm_plan makes the files and runs it.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, ...paths] = process.argv.slice(2);
const { prepareFile } = await import(pathToFileURL(join(packageDir, 'src/node_file.js')));
const { plan } = await import(pathToFileURL(join(packageDir, 'src/plan.js')));

async function timed(runs, call) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    await call(i);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return times;
}
const shown = (ms) => ms.toFixed(3).padStart(8);
function row(name, [first, ...rest]) {
  rest.sort((a, b) => a - b);
  const at = (q) => rest[Math.min(rest.length - 1, Math.floor(q * rest.length))];
  console.log(`${name.padEnd(34)} ${shown(first)} ${shown(at(0.5))} ${shown(at(0.99))}`);
}

console.log(`${'what'.padEnd(34)} ${'first'.padStart(8)} ${'median'.padStart(8)} ${'p99'.padStart(8)}`);
for (const path of paths) {
  const name = path.split('/').at(-1);
  row(`${name}: prepareFile`, await timed(200, () => prepareFile(path)));
  const prepared = await prepareFile(path);
  row(`${name}: plan`, await timed(2000, (i) => plan(prepared, `PROD build ${i}`)));
}
