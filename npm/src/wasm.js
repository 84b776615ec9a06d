// The stamping code, compiled to WebAssembly, loaded once. Node reads the
// .wasm beside this file (ready()); a runtime that cannot compile code at run
// time, such as a Worker, hands the module it imported (init(module)).

import createStamper from '../dist/prodtag_stamp.js';

const wasmFile = 'prodtag_stamp.wasm';
let stamper = null;
let loading = null;

/**
 * Loads the stamping code from `wasm`: a WebAssembly.Module, or the .wasm
 * file's bytes. Resolves when prepare and plan can be called; later calls
 * resolve to the same.
 */
export function init(wasm) {
  if (!loading) {
    loading = (async () => {
      const module = wasm instanceof WebAssembly.Module ? wasm : await WebAssembly.compile(wasm);
      stamper = await createStamper({
        locateFile: (path) => path,
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
          return {};
        },
      });
    })();
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/** Loads the stamping code in Node from the .wasm file in the package. */
export async function ready() {
  if (stamper) return;
  if (loading) return loading;
  if (typeof process !== 'object' || !process.versions?.node)
    throw new Error(`prodtag-stamp: outside Node, call init() with the ${wasmFile} module`);
  const { readFile } = await import('node:fs/promises');
  return init(await readFile(new URL(`../dist/${wasmFile}`, import.meta.url)));
}

/** The loaded stamping code; raises when neither init() nor ready() has finished. */
export function stampingCode() {
  if (!stamper) throw new Error('prodtag-stamp: the WebAssembly is not loaded: await ready() (Node) or init(module)');
  return stamper;
}
