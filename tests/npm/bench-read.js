// One-in-flight series against the npm device on 127.0.0.3, three clients side by side:
// vntbacnet (one process, --repeat), the npm stack's own client, and a raw-UDP floor (prebuilt
// datagrams from a bare socket, each sent when the previous answer is in, nothing decoded).
//   node bench-read.js /path/to/vntbacnet [N ReadProperty] [M ReadPropertyMultiple]
// Prints one JSON line; times in ms. "vntbacnetStartMs" is one `--repeat 1 read` (process start,
// one read, exit); the "...NetMs" figures have it subtracted. The device is warmed up by raw
// series first.
'use strict';
const { spawn, execFileSync } = require('child_process');
const dgram = require('dgram');
const bacnet = require('@bacnet-js/client');
const Client = bacnet.default;

const tool = process.argv[2];
const n = parseInt(process.argv[3] || '500', 10);
const m = parseInt(process.argv[4] || '200', 10);
const port = 48390;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => process.hrtime.bigint();
const msSince = (t) => Number(now() - t) / 1e6;

// BVLL original-unicast + NPDU expecting a reply + confirmed request header (1476 octets,
// no segmentation) with the invoke ID at offset 8.
function request(service, data) {
  const apdu = Buffer.concat([Buffer.from([0x00, 0x05, 0x00, service]), data]);
  const npdu = Buffer.concat([Buffer.from([0x01, 0x04]), apdu]);
  const bvll = Buffer.from([0x81, 0x0a, 0x00, 0x00]);
  bvll.writeUInt16BE(4 + npdu.length, 2);
  return Buffer.concat([bvll, npdu]);
}
// ReadProperty AIN#1 present-value.
const rpRequest = request(0x0c, Buffer.from([0x0c, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55]));
// ReadPropertyMultiple AVAL#1, properties 1000..1099.
const rpmRequest = (() => {
  const props = [];
  for (let i = 0; i < 100; i++) props.push(0x0a, (1000 + i) >> 8, (1000 + i) & 0xff);
  return request(0x0e, Buffer.from([0x0c, 0x00, 0x80, 0x00, 0x01, 0x1e, ...props, 0x1f]));
})();

async function rawSeries(datagram, count) {
  const socket = dgram.createSocket('udp4');
  await new Promise((r) => socket.bind(0, '127.0.0.5', r));
  let id = 0;
  let done = null;
  socket.on('message', (msg) => {
    // ComplexACK (0x30) with our invoke ID after a 4-octet BVLL and a 2-octet NPDU.
    if (msg.length > 8 && msg[6] === 0x30 && msg[7] === id && done) done();
  });
  const send = () => new Promise((r) => {
    done = r;
    datagram[8] = id;
    socket.send(datagram, port, '127.0.0.3');
  });
  await send(); // warm-up
  const t = now();
  for (let i = 0; i < count; i++) {
    id = (id + 1) & 0xff;
    await send();
  }
  const ms = msSince(t);
  socket.close();
  return ms;
}

async function main() {
  const device = spawn('node', ['device.js', '--interface', '127.0.0.3', '--port', String(port),
                                '--broadcast', `127.0.0.2:${port}`, '--device', '5'],
                       { cwd: __dirname, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((r) => device.stdout.once('data', r));
  const base = ['--local', `127.0.0.2:${port}`, '--broadcast', '127.0.0.3'];
  const at = `127.0.0.3:${port}`;
  const many = [];
  for (let i = 0; i < 100; i++) many.push(`${at}-AVAL#1:${1000 + i}`);
  const runTool = (args) => {
    const t = now();
    execFileSync(tool, [...base, ...args], { stdio: 'ignore' });
    return msSince(t);
  };

  // The device's JavaScript is compiled while it runs: warm it up before anything is timed.
  await rawSeries(Buffer.from(rpRequest), 2000);
  await rawSeries(Buffer.from(rpmRequest), 300);
  const start = runTool(['--repeat', '1', 'read', `${at}-AIN#1:85`]);
  const ours = runTool(['--repeat', String(n), 'read', `${at}-AIN#1:85`]);
  const oursRpm = runTool(['--repeat', String(m), 'readm', ...many]);

  const client = new Client({ port, interface: '127.0.0.4', broadcastAddress: '127.0.0.3' });
  await new Promise((r) => client.on('listening', r));
  await sleep(100);
  await client.readProperty({ address: at }, { type: 0, instance: 1 }, 85); // warm-up
  let t = now();
  for (let i = 0; i < n; i++) {
    await client.readProperty({ address: at }, { type: 0, instance: 1 }, 85);
  }
  const theirs = msSince(t);
  const access = [{ objectId: { type: 2, instance: 1 },
                  properties: many.map((_, i) => ({ id: 1000 + i, index: 0xffffffff })) }];
  const check = await client.readPropertyMultiple({ address: at }, access);
  const got = check.values[0].values.length;
  t = now();
  for (let i = 0; i < m; i++) {
    await client.readPropertyMultiple({ address: at }, access);
  }
  const theirsRpm = msSince(t);
  client.close();

  const raw = await rawSeries(Buffer.from(rpRequest), n);
  const rawRpm = await rawSeries(Buffer.from(rpmRequest), m);
  device.kill();
  const r2 = (x) => +x.toFixed(2);
  console.log(JSON.stringify({
    n, m, rpmPropertiesPerCall: got,
    vntbacnetStartMs: r2(start),
    rp: { vntbacnetMs: r2(ours), vntbacnetNetMs: r2(ours - start), npmClientMs: r2(theirs),
          rawUdpMs: r2(raw), oursOverNpm: r2((ours - start) / theirs), rawOverNpm: r2(raw / theirs) },
    rpm: { vntbacnetMs: r2(oursRpm), vntbacnetNetMs: r2(oursRpm - start), npmClientMs: r2(theirsRpm),
           rawUdpMs: r2(rawRpm), oursOverNpm: r2((oursRpm - start) / theirsRpm),
           rawOverNpm: r2(rawRpm / theirsRpm) },
  }));
}
main().catch((e) => { console.error(e); process.exit(1); });
