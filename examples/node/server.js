// A node:http server of the signed installers of one folder, each download
// stamped with a tag made from allow-listed query fields (tags.js):
//
//   GET /setup.exe?campaign=42&source=newsletter  ->  PROD campaign 42 source newsletter
//   GET /setup.exe                                ->  the signed file as it is
//
// respond() from prodtag-stamp/node does the download: HEAD, Range, ETag,
// Last-Modified, If-None-Match, If-Range, and a file replaced since it was
// prepared prepared again; respondWithPlan() the untagged one, the file as
// it is, not prepared. This file decides what may be asked for:
//
//   a method other than GET, HEAD        405
//   a query that tags.js refuses         400, before the name is looked at
//   a name that is not a plain file      404 (a slash, "..", a leading dot,
//     right in the folder                     a link, a folder, a FIFO)
//   a tag that the file refuses          400 (respond: the program's message)
//   a file that cannot be stamped        500, logged
//   a file that cannot be read           503, logged
//
//   node server.js FOLDER [PORT [ADDRESS]]     (PORT 8080, ADDRESS 127.0.0.1; PORT 0: any free one)
// PRODTAG_SERVE_SEND_TIMEOUT: the seconds a client may take nothing before
// its download is ended (30 by default).
import { createHash } from "node:crypto";
import { constants } from "node:fs";
import { open, realpath } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { prepareFile, respond, respondWithPlan } from "prodtag-stamp/node";
import { BadTag, tagOf } from "./tags.js";

const NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,254}$/;

const [folderArgument, port = "8080", address = "127.0.0.1"] = process.argv.slice(2);
if (!folderArgument) {
  console.error("usage: node server.js FOLDER [PORT [ADDRESS]]");
  process.exit(2);
}
const folder = await realpath(folderArgument);
const sendTimeout = Number(process.env.PRODTAG_SERVE_SEND_TIMEOUT ?? "30") * 1000;
// Each name's file as first prepared: respond prepares it again from there
// when the file has changed, once per version.
const prepared = new Map();

const server = createServer((req, res) => {
  download(req, res).catch((error) => {
    console.error(`${req.url}: ${error.message}`);
    res.destroy();
  });
});
// A client that takes nothing for so long has its connection ended, rather
// than holding the file open.
server.setTimeout(sendTimeout);
server.listen(Number(port), address, () => {
  const { port: bound } = server.address();
  console.log(`serving ${folder} on http://${address}:${bound}/NAME?campaign=...&source=...`);
});

async function download(req, res) {
  if (req.method !== "GET" && req.method !== "HEAD") {
    return plain(res, 405, "GET or HEAD only", { Allow: "GET, HEAD" });
  }
  const [path, query = ""] = splitAt(req.url, "?");
  let tag;
  try {
    tag = tagOf(query);
  } catch (error) {
    if (!(error instanceof BadTag)) throw error;
    return plain(res, 400, `Bad tag: ${error.message}`);
  }
  const name = nameOf(path);
  const file = name && (await openPlain(name));
  if (!file) {
    prepared.delete(name);
    return plain(res, 404, "No such file");
  }
  try {
    if (tag === null) await respondWithPlan(req, res, { plan: await untagged(file), file, name });
    else await respond(req, res, { prepared: await preparedOf(name, file), tag, file, name });
  } catch (error) {
    // respond rejects only before it has sent anything.
    console.error(`${name}: ${error.message}`);
    // The system's errors carry an errno; the stamper's are refusals of the file.
    if ("errno" in error) return plain(res, 503, "Try again", { "Retry-After": "1" });
    return plain(res, 500, "This file cannot be stamped");
  } finally {
    await file.close();
  }
}

// The file name of a request's path: one segment, percent-decoded; null for
// anything else.
function nameOf(path) {
  try {
    const name = decodeURIComponent(path.slice(1));
    return path.startsWith("/") && NAME.test(name) ? name : null;
  } catch {
    return null;
  }
}

// An open FileHandle of the plain file `name` right in the folder, or null:
// a link is not followed, and a FIFO not waited on.
async function openPlain(name) {
  let file;
  try {
    file = await open(join(folder, name), constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch {
    return null;
  }
  if ((await file.stat()).isFile()) return file;
  await file.close();
  return null;
}

// The preparation kept for `name`, else the open `file` prepared and kept.
function preparedOf(name, file) {
  let entry = prepared.get(name);
  if (!entry) {
    entry = prepareFile(file, { name });
    prepared.set(name, entry);
    entry.catch(() => prepared.get(name) === entry && prepared.delete(name));
  }
  return entry;
}

// The open `file` as it is, planned without preparing it (a file that
// cannot be stamped is still served untagged), its ETag from what tells one
// version of the file from another.
async function untagged(file) {
  const { dev, ino, size, mtimeNs, ctimeNs } = await file.stat({ bigint: true });
  const digest = createHash("sha256").update(`${dev} ${ino} ${size} ${mtimeNs} ${ctimeNs}`).digest("hex");
  const length = Number(size);
  return { size: length, length, etag: `"${digest.slice(0, 32)}"`, pieces: length ? [{ at: 0, length, fileOffset: 0 }] : [] };
}

function splitAt(text, separator) {
  const at = text.indexOf(separator);
  return at < 0 ? [text] : [text.slice(0, at), text.slice(at + 1)];
}

function plain(res, status, text, headers = {}) {
  const body = `${text}\n`;
  res.writeHead(status, {
    "Content-Type": "text/plain; charset=utf-8",
    "Content-Length": String(Buffer.byteLength(body)),
    "X-Content-Type-Options": "nosniff",
    ...headers,
  });
  res.end(body);
}
