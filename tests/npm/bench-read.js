// One-in-flight ReadProperty series against the npm device: vntbacnet (one process, --repeat)
// against the npm stack's own client, and a 100-property ReadPropertyMultiple.
//   node bench-read.js /path/to/vntbacnet [N]
'use strict';
const { spawn, execFileSync } = require('child_process');
const bacnet = require('@bacnet-js/client');
const Client = bacnet.default;

const tool = process.argv[2];
const n = parseInt(process.argv[3] || '2000', 10);
const port = 48390;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const device = spawn('node', ['device.js', '--interface', '127.0.0.3', '--port', String(port),
                                '--broadcast', `127.0.0.2:${port}`, '--device', '5'],
                       { cwd: __dirname, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((r) => device.stdout.once('data', r));
  const base = ['--local', `127.0.0.2:${port}`, '--broadcast', '127.0.0.3'];
  const at = `127.0.0.3:${port}`;

  let t = process.hrtime.bigint();
  execFileSync(tool, [...base, '--repeat', String(n), 'read', `${at}-AIN#1:85`], { stdio: 'ignore' });
  const ours = Number(process.hrtime.bigint() - t) / 1e6;

  const many = [];
  for (let i = 0; i < 100; i++) many.push(`${at}-AVAL#1:${1000 + i}`);
  t = process.hrtime.bigint();
  execFileSync(tool, [...base, '--repeat', '200', 'readm', ...many], { stdio: 'ignore' });
  const rpm = Number(process.hrtime.bigint() - t) / 1e6;

  const client = new Client({ port, interface: '127.0.0.4', broadcastAddress: '127.0.0.3' });
  await new Promise((r) => client.on('listening', r));
  await sleep(100);
  t = process.hrtime.bigint();
  for (let i = 0; i < n; i++) {
    await client.readProperty({ address: at }, { type: 0, instance: 1 }, 85);
  }
  const theirs = Number(process.hrtime.bigint() - t) / 1e6;
  client.close();
  device.kill();
  console.log(JSON.stringify({
    n, vntbacnetMs: Math.round(ours), npmClientMs: Math.round(theirs),
    vntbacnetPerSecond: Math.round((n * 1000) / ours), npmPerSecond: Math.round((n * 1000) / theirs),
    ratio: +(theirs / ours).toFixed(2), rpm100PerSecond: Math.round((200 * 1000) / rpm),
  }));
}
main().catch((e) => { console.error(e); process.exit(1); });
