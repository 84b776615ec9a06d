// prodtag-stamp/prodtag_stamp.wasm: the stamping code, for runtimes that
// compile it when they load the importing module (a Worker) and hand it to
// init(). Node needs none of it: ready() reads the file.

/** The stamping code as a compiled module, for `init(module)`. */
declare const stampingCode: WebAssembly.Module;
export default stampingCode;
