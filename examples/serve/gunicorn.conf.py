# gunicorn's settings for the example: `gunicorn -c examples/serve/gunicorn.conf.py`,
# with PRODTAG_SERVE_FOLDER naming the folder to serve and PRODTAG_SERVE_BIND
# where to listen (nginx's Unix socket by default; several, comma-separated).
import os

pythonpath = os.path.dirname(os.path.abspath(__file__))
wsgi_app = "app:application"
bind = os.environ.get("PRODTAG_SERVE_BIND", "unix:/run/prodtag-serve/gunicorn.sock").split(",")

# Threads, not the sync worker: a sync worker tells the arbiter it is alive
# only between requests, so a download that lasts longer than `timeout` gets
# the worker killed mid-body. A gthread worker's main thread keeps telling it
# while other threads send (measured: with `-k sync --threads 1 --timeout 3` a
# 64 MB download at 4 MB/s was cut after 25 MB by WORKER TIMEOUT; gthread
# finished it). gunicorn turns sync into gthread itself when threads > 1.
# Each download holds one thread from its first byte to its last (or to the
# send timeout of a client that takes nothing), so workers * threads bounds
# the downloads in flight.
worker_class = "gthread"
workers = int(os.environ.get("PRODTAG_SERVE_WORKERS", "2"))
threads = int(os.environ.get("PRODTAG_SERVE_THREADS", "16"))
timeout = 30
graceful_timeout = 30
keepalive = 5
# Each worker prepares the files it is asked for itself and keeps them: no
# preloading, so that a file's descriptor is never shared across a fork.
preload_app = False
accesslog = os.environ.get("PRODTAG_SERVE_ACCESS_LOG")
