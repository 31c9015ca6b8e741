// Another device's side of a shared changes folder, written and read with the reference library.
//   node device_log.mjs add DIR ACTOR JSON   merges every *.log in DIR, then, as the device with
//                                            the hex ACTOR, puts each connection of JSON
//                                            ({key: {field: value}}) under ROOT.connections[key]
//                                            and writes its changes to DIR/ACTOR.log
//   node device_log.mjs read DIR             prints ROOT.connections of every *.log in DIR merged,
//                                            each field's winning value as JSON
// A log is "ZVDLOG01" then records: payload length (u32 LE), CRC-32 of the payload (u32 LE), one
// change chunk.
import * as A from "@automerge/automerge";
import fs from "fs";
import path from "path";

const MAGIC = Buffer.from("ZVDLOG01");

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function records(file) {
  const bytes = fs.readFileSync(file);
  if (!bytes.subarray(0, 8).equals(MAGIC)) throw new Error(`${file} is not a log`);
  const out = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32LE(at);
    if (length === 0 || at + 8 + length > bytes.length) break;
    out.push(new Uint8Array(bytes.subarray(at + 8, at + 8 + length)));
    at += 8 + length;
  }
  return out;
}

function merged(dir, actor) {
  const changes = fs.readdirSync(dir).filter((f) => f.endsWith(".log")).flatMap((f) => records(path.join(dir, f)));
  const [doc] = A.applyChanges(A.init(actor ? { actor } : undefined), changes);
  return doc;
}

function log(chunks) {
  const parts = [MAGIC];
  for (const chunk of chunks) {
    const header = Buffer.alloc(8);
    header.writeUInt32LE(chunk.length, 0);
    header.writeUInt32LE(crc32(chunk), 4);
    parts.push(header, Buffer.from(chunk));
  }
  return Buffer.concat(parts);
}

// A value as the connections keep it: the name a text, the port an integer, the rest as given.
function field(key, value) {
  if (key === "name") return value;
  if (typeof value === "string") return new A.RawString(value);
  if (typeof value === "number") return new A.Int(value);
  return value;
}

const [cmd, dir, actor, json] = process.argv.slice(2);
if (cmd === "add") {
  const before = merged(dir, actor);
  const after = A.change(before, { time: 0 }, (d) => {
    if (!d.connections) d.connections = {};
    for (const [key, fields] of Object.entries(JSON.parse(json))) {
      d.connections[key] = {};
      for (const [name, value] of Object.entries(fields)) d.connections[key][name] = field(name, value);
    }
  });
  fs.writeFileSync(path.join(dir, `${actor}.log`), log(A.getChanges(before, after)));
} else if (cmd === "read") {
  const connections = merged(dir).connections || {};
  const out = {};
  for (const [key, fields] of Object.entries(connections)) {
    out[key] = {};
    for (const [name, value] of Object.entries(fields)) out[key][name] = String(value);
  }
  console.log(JSON.stringify(out));
} else {
  console.error("usage: device_log.mjs add DIR ACTOR JSON | read DIR");
  process.exit(2);
}
