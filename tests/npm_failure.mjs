// What the npm package raises for one stamp of a file on disk, as JSON:
// {code, message} of the failure, or {code: "OK"}.
//   node npm_failure.mjs PACKAGE FILE TAG
const [packageFolder, file, tag] = process.argv.slice(2);
const { prepareFile } = await import(`${packageFolder}/node.js`);
const { plan } = await import(`${packageFolder}/index.js`);
try {
  plan(await prepareFile(file), tag);
  console.log(JSON.stringify({ code: "OK" }));
} catch (error) {
  console.log(JSON.stringify({ code: error.code ?? `no code (${error.constructor.name})`, message: error.message }));
}
