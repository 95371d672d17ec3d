// A device on the second npm BACnet stack (node-bacnet), for the driver's stack tests.
//   node node-bacnet-device.js --interface 127.0.0.4 --port 47900 --broadcast 127.0.0.2:47900
//                              [--device 6]
// Prints "READY" once listening, then one JSON line per write it takes. Analog input 1..3,
// analog output 1, binary output 1 and a multi-state value 1; ReadPropertyMultiple of
// analog value 1 gives a hundred proprietary properties.
'use strict';
const Bacnet = require('node-bacnet');

const E = Bacnet.enum;
const T = E.ApplicationTag;
const O = E.ObjectType;
const P = E.PropertyIdentifier;
const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const port = parseInt(arg('port', '47808'), 10);
const deviceId = parseInt(arg('device', '6'), 10);

const objects = new Map();
const put = (type, instance, props) => objects.set(`${type}:${instance}`, props);
put(O.DEVICE, deviceId, {
  [P.OBJECT_IDENTIFIER]: [{ type: T.OBJECTIDENTIFIER, value: { type: O.DEVICE, instance: deviceId } }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'second npm peer' }],
  [P.VENDOR_IDENTIFIER]: [{ type: T.UNSIGNED_INTEGER, value: 261 }],
});
for (let i = 1; i <= 3; i++) {
  put(O.ANALOG_INPUT, i, {
    [P.PRESENT_VALUE]: [{ type: T.REAL, value: 20 + i / 4 }],
    [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: `Room ${i}` }],
  });
}
put(O.ANALOG_OUTPUT, 1, { [P.PRESENT_VALUE]: [{ type: T.REAL, value: 0 }] });
put(O.BINARY_OUTPUT, 1, { [P.PRESENT_VALUE]: [{ type: T.ENUMERATED, value: 0 }] });
put(O.MULTI_STATE_VALUE, 1, { [P.PRESENT_VALUE]: [{ type: T.UNSIGNED_INTEGER, value: 2 }] });

const client = new Bacnet({
  port,
  interface: arg('interface', '127.0.0.4'),
  broadcastAddress: arg('broadcast', '127.0.0.2'),
  apduTimeout: 3000,
});
const report = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const CONFIRMED = E.ConfirmedServiceChoice;

client.on('whoIs', (data) => {
  const low = data.payload && data.payload.lowLimit;
  const high = data.payload && data.payload.highLimit;
  if (low !== undefined && high !== undefined && (deviceId < low || deviceId > high)) return;
  client.iAmResponse(null, deviceId, E.Segmentation.SEGMENTED_BOTH, 261);
});

client.on('readProperty', (data) => {
  const { objectId, property } = data.payload;
  const obj = objects.get(`${objectId.type}:${objectId.instance}`);
  if (!obj) {
    return client.errorResponse(data.header.sender, CONFIRMED.READ_PROPERTY, data.invokeId, 1, 31);
  }
  const value = obj[property.id];
  if (!value) {
    return client.errorResponse(data.header.sender, CONFIRMED.READ_PROPERTY, data.invokeId, 2, 32);
  }
  client.readPropertyResponse(data.header.sender, data.invokeId, objectId, property, value);
});

client.on('writeProperty', (data) => {
  const { objectId, value } = data.payload;
  const obj = objects.get(`${objectId.type}:${objectId.instance}`);
  if (!obj || !obj[value.property.id]) {
    return client.errorResponse(data.header.sender, CONFIRMED.WRITE_PROPERTY, data.invokeId, 2, 32);
  }
  obj[value.property.id] = value.value.map((v) => ({ type: v.type, value: v.value }));
  report({ write: { objectId, property: value.property.id, priority: value.priority,
                    values: value.value.map((v) => ({ type: v.type, value: v.value })) } });
  client.simpleAckResponse(data.header.sender, CONFIRMED.WRITE_PROPERTY, data.invokeId);
});

client.on('listening', () => process.stdout.write('READY\n'));
setTimeout(() => process.exit(0), 60000);
