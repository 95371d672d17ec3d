// A second, independent npm BACnet stack (node-bacnet) as a client of the station under test.
//   node node-bacnet-client.js --interface 127.0.0.4 --port 47900 --broadcast 127.0.0.2:47900
//                              --target 127.0.0.2:47900 --device 998
// Finds the device with Who-Is, reads some device properties one by one, then all of them with
// ReadPropertyMultiple while accepting only 128-octet APDUs (so the answer comes in segments).
// Prints one JSON object with what it got; exit code 0 when every read answered.
'use strict';
const Bacnet = require('node-bacnet');

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const port = parseInt(arg('port', '47808'), 10);
const target = { address: arg('target', '127.0.0.2') };
const deviceId = parseInt(arg('device', '998'), 10);
const properties = (arg('properties', '') || '').split(',').filter((s) => s).map(Number);

const client = new Bacnet({
  port,
  interface: arg('interface', '127.0.0.4'),
  broadcastAddress: arg('broadcast', '127.0.0.2'),
  apduTimeout: 3000,
});
const E = Bacnet.enum;

const call = (fn, ...args) => new Promise((resolve, reject) => {
  fn.call(client, ...args, (err, value) => (err ? reject(err) : resolve(value)));
});
const simplify = (values) => values.map((v) => (v.value && v.value.type === 'BacnetError'
  ? { errorClass: v.value.errorClass, errorCode: v.value.errorCode } : v.value));

async function main() {
  const result = { iAm: null, reads: {}, errors: {}, multiple: null };
  const seen = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no I-Am')), 5000);
    client.on('iAm', (msg) => {
      if (msg.payload.deviceId === deviceId) {
        clearTimeout(timer);
        result.iAm = { deviceId: msg.payload.deviceId, maxApdu: msg.payload.maxApdu,
                       segmentation: msg.payload.segmentation, vendorId: msg.payload.vendorId,
                       from: msg.header.sender.address };
        resolve();
      }
    });
  });
  // Give the socket a moment to be bound before the first broadcast.
  await new Promise((resolve) => setTimeout(resolve, 100));
  client.whoIs({ lowLimit: deviceId, highLimit: deviceId });
  await seen;
  const device = { type: E.ObjectType.DEVICE, instance: deviceId };
  for (const id of properties) {
    try {
      const r = await call(client.readProperty, target, device, id, {});
      result.reads[id] = simplify(r.values);
    } catch (e) {
      result.errors[id] = e.message;
    }
  }
  // node-bacnet 0.2.4 acknowledges every segment of the answer but does not hand the
  // reassembled answer to the caller, so this call may end by its timeout; the test checks
  // the station's side of the exchange.
  try {
    const m = await call(client.readPropertyMultiple, target,
      [{ objectId: device, properties: [{ id: E.PropertyIdentifier.ALL }] }],
      { maxApdu: E.MaxApduLengthAccepted.OCTETS_128 });
    result.multiple = m.values.map((o) => ({
      objectId: o.objectId,
      values: o.values.map((v) => ({ id: v.property.id, value: simplify(v.value) })),
    }));
  } catch (e) {
    result.multipleError = e.message;
  }
  return result;
}

main().then((result) => {
  process.stdout.write(JSON.stringify(result) + '\n');
  client.close();
  process.exit(Object.keys(result.errors).length ? 1 : 0);
}).catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  client.close();
  process.exit(2);
});
