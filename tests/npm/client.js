// The npm stack as a client of the station under test.
//   node client.js --interface 127.0.0.3 --port 47900 --broadcast 127.0.0.2:47900
//                  --target 127.0.0.2:47900 --device 998
// Finds the device with Who-Is, reads every device property one by one, then all of them
// with ReadPropertyMultiple while accepting only 128-octet APDUs (so the answer comes in
// segments). Prints one JSON object with what it got; exit code 0 when every step answered.
'use strict';
const bacnet = require('@bacnet-js/client');
const Client = bacnet.default;

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const port = parseInt(arg('port', '47808'), 10);
const target = { address: arg('target', '127.0.0.2') };
const deviceId = parseInt(arg('device', '998'), 10);
const properties = (arg('properties', '') || '').split(',').filter((s) => s).map(Number);

const client = new Client({
  port,
  interface: arg('interface', '127.0.0.3'),
  broadcastAddress: arg('broadcast', '127.0.0.2'),
  apduTimeout: 3000,
});

const simplify = (values) => values.map((v) => v.value);

async function main() {
  const result = { iAm: null, reads: {}, errors: {}, multiple: null };
  await new Promise((resolve) => client.on('listening', resolve));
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
  client.whoIs({ lowLimit: deviceId, highLimit: deviceId });
  await seen;
  const device = { type: bacnet.ObjectType.DEVICE, instance: deviceId };
  for (const id of properties) {
    try {
      const r = await client.readProperty(target, device, id);
      result.reads[id] = simplify(r.values);
    } catch (e) {
      result.errors[id] = e.message;
    }
  }
  const m = await client.readPropertyMultiple(
    target, [{ objectId: device, properties: [{ id: bacnet.PropertyIdentifier.ALL }] }],
    { maxApdu: bacnet.MaxApduLengthAccepted.OCTETS_128 });
  result.multiple = m.values.map((o) => ({
    objectId: o.objectId,
    values: o.values.map((v) => ({ id: v.id, value: simplify(v.value) })),
  }));
  process.stdout.write(JSON.stringify(result) + '\n');
}

main()
  .then(() => { client.close(); process.exit(0); })
  .catch((e) => { process.stdout.write(JSON.stringify({ failed: e.message }) + '\n'); client.close(); process.exit(1); });
