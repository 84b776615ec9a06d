# gunicorn's settings for the example: `gunicorn -c examples/serve/gunicorn.conf.py`,
# with PRODTAG_SERVE_FOLDER naming the folder to serve and PRODTAG_SERVE_BIND
# where to listen (nginx's Unix socket by default; several, comma-separated).
import os

pythonpath = os.path.dirname(os.path.abspath(__file__))
wsgi_app = "app:application"
bind = os.environ.get("PRODTAG_SERVE_BIND", "unix:/run/prodtag-serve/gunicorn.sock").split(",")

# The worker: PRODTAG_SERVE_WORKER, gthread (the default, behind nginx) or
# gevent (facing clients straight).
#
# Threads, not the sync worker: a sync worker tells the arbiter it is alive
# only between requests, so a download that lasts longer than `timeout` gets
# the worker killed mid-body. A gthread worker's main thread keeps telling it
# while other threads send (measured: with `-k sync --threads 1 --timeout 3` a
# 64 MB download at 4 MB/s was cut after 25 MB by WORKER TIMEOUT; gthread
# finished it). gunicorn turns sync into gthread itself when threads > 1.
# Each download holds one thread from its first byte to its last (or to the
# send timeout of a client that takes nothing), so workers * threads bounds
# the downloads in flight.
#
# gthread must not face clients: a thread reads a request's headers until
# they are whole, so 40 clients sending a byte every 2 s hold every thread
# and nobody else is answered, and of several requests sent at once on one
# connection it answers the first and then waits out the keep-alive. The
# gevent worker holds each connection as a task of one event loop, reads
# pipelined requests in turn, and gives a client `keepalive` seconds to send
# each request whole, the first included, then closes the connection.
worker_class = os.environ.get("PRODTAG_SERVE_WORKER", "gthread")
# A gevent worker is one process: it sends from one core, so it takes one
# worker per core, as nginx's `worker_processes auto` does (measured: 2
# workers sent 16 downloads at a time at 0.35 to 0.55 of nginx's static
# rate, 8 at 1.0 to 1.1).
cores = len(os.sched_getaffinity(0))
workers = int(os.environ.get("PRODTAG_SERVE_WORKERS", str(cores) if worker_class == "gevent" else "2"))
threads = int(os.environ.get("PRODTAG_SERVE_THREADS", "16"))
# gevent: the connections one worker holds at once, slow ones included.
worker_connections = int(os.environ.get("PRODTAG_SERVE_CONNECTIONS", "1000"))
timeout = 30
graceful_timeout = 30
keepalive = 5
# Each worker prepares the files it is asked for itself and keeps them: no
# preloading, so that a file's descriptor is never shared across a fork.
preload_app = False
accesslog = os.environ.get("PRODTAG_SERVE_ACCESS_LOG")
