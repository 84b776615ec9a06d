// What require("prodtag-stamp/node") gives: an error that says what to do.
// That entry loads the WebAssembly with a top-level await, which require
// cannot wait for (Node's own error would be ERR_REQUIRE_ASYNC_MODULE where
// require loads ES modules at all); import() from CommonJS can.
const error = new Error(
  'prodtag-stamp/node is an ES module that cannot be required: import it, or from CommonJS ' +
    'const { prepareFile, respond } = await import("prodtag-stamp/node")',
);
error.code = 'ERR_REQUIRE_ESM';
throw error;
