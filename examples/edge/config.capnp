# The edge example under workerd: the worker on 127.0.0.1:8080, the origin a
# folder of installers served by workerd's disk service (files/ beside this
# file unless --directory-path origin=FOLDER says otherwise).
#   ./package-modules        (after npm install prodtag-stamp: writes package-modules.capnp)
#   ./serve [--socket-addr http=HOST:PORT] [--directory-path origin=FOLDER]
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
  # worker.js and the package's modules, by the names the worker imports
  # (prodtag-stamp, prodtag-stamp/prodtag_stamp.wasm) and their paths in the
  # package (prodtag-stamp/src/...).
  modules = Package.modules,
  compatibilityDate = "2025-01-01",
  bindings = [(name = "origin", service = "origin")],
);
