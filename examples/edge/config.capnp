# The edge example under workerd: the worker on 127.0.0.1:8080, the origin a
# folder of installers served by workerd's disk service (files/ beside this
# file unless --directory-path origin=FOLDER says otherwise).
#   ./package-modules        (after building the package: writes package-modules.capnp)
#   npx workerd serve config.capnp [--socket-addr http=HOST:PORT] [--directory-path origin=FOLDER]
using Workerd = import "/workerd/workerd.capnp";
using Package = import "package-modules.capnp";

const config :Workerd.Config = (
  services = [
    (name = "edge", worker = .edgeWorker),
    (name = "origin", disk = (path = "files", writable = false)),
  ],
  sockets = [(name = "http", address = "127.0.0.1:8080", http = (), service = "edge")],
);

const edgeWorker :Workerd.Worker = (
  # worker.js and the package's modules, by their paths in the repository
  # (npm/src/...), each .wasm among them a compiled WebAssembly module.
  modules = Package.modules,
  compatibilityDate = "2025-01-01",
  bindings = [(name = "origin", service = "origin")],
);
