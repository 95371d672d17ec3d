// A BACnet device on the npm stack for the site window's tests: analog, binary and multi-state
// objects read by ReadProperty or ReadPropertyMultiple, an object list, a trend log of 30
// records answered by position with hand-encoded ReadRange answers, and event notifications
// for the station under test.
//   node sitepeer.js --interface 127.0.0.3 --port 47900 --broadcast 127.0.0.2:47900
//                    [--device 7] [--notify 127.0.0.2:47900] [--notify-confirmed] [--value 21.5]
//                    [--analog 1000] [--no-multiple]
// Run from tests/npm (its node_modules). Prints "READY" once listening, then one JSON line per
// write, alarm acknowledgement, ReadPropertyMultiple, ReadRange and I-Am it takes. With
// --notify-confirmed it also sends confirmed event notifications to the --notify station and
// reports how each ended.
'use strict';
const path = require('path');
const bacnet = require(path.join(process.cwd(), 'node_modules', '@bacnet-js/client'));
const Client = bacnet.default;
const { ApplicationTag: T, ObjectType: O, PropertyIdentifier: P } = bacnet;

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const iface = arg('interface', '127.0.0.3');
const port = parseInt(arg('port', '47808'), 10);
const broadcastAddress = arg('broadcast', '127.0.0.2');
const deviceId = parseInt(arg('device', '7'), 10);
const notifyTarget = arg('notify', '');
const notifyConfirmed = process.argv.includes('--notify-confirmed');
// The present value of analog input 1.
const zone1 = parseFloat(arg('value', '21.5'));
const report = (o) => process.stdout.write(JSON.stringify(o) + '\n');

const objects = new Map();
const put = (type, instance, props) => objects.set(`${type}:${instance}`, props);
const oid = (type, instance) => ({ type: T.OBJECTIDENTIFIER, value: { type, instance } });
const list = [oid(O.DEVICE, deviceId), oid(O.ANALOG_INPUT, 1), oid(O.ANALOG_INPUT, 2),
  oid(O.ANALOG_OUTPUT, 1), oid(O.BINARY_INPUT, 1), oid(O.BINARY_OUTPUT, 1),
  oid(O.MULTI_STATE_VALUE, 1), oid(O.TREND_LOG, 1)];
put(O.DEVICE, deviceId, {
  [P.OBJECT_IDENTIFIER]: [oid(O.DEVICE, deviceId)],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'site peer' }],
  [P.VENDOR_IDENTIFIER]: [{ type: T.UNSIGNED_INTEGER, value: 260 }],
  [P.MODEL_NAME]: [{ type: T.CHARACTER_STRING, value: 'Peer~One' }],
  [P.OBJECT_LIST]: list,
});
put(O.ANALOG_INPUT, 1, {
  [P.PRESENT_VALUE]: [{ type: T.REAL, value: zone1 }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'Zone 1' }],
  [P.UNITS]: [{ type: T.ENUMERATED, value: 62 }],
  [P.OUT_OF_SERVICE]: [{ type: T.BOOLEAN, value: false }],
});
put(O.ANALOG_INPUT, 2, {
  [P.PRESENT_VALUE]: [{ type: T.REAL, value: 0.1 }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'Zone 2' }],
  [P.UNITS]: [{ type: T.ENUMERATED, value: 98 }],
});
put(O.ANALOG_OUTPUT, 1, {
  [P.PRESENT_VALUE]: [{ type: T.REAL, value: 0 }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'Valve' }],
  [P.UNITS]: [{ type: T.ENUMERATED, value: 95 }],
  [P.OUT_OF_SERVICE]: [{ type: T.BOOLEAN, value: false }],
});
put(O.BINARY_INPUT, 1, {
  [P.PRESENT_VALUE]: [{ type: T.ENUMERATED, value: 1 }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'Door' }],
  [P.INACTIVE_TEXT]: [{ type: T.CHARACTER_STRING, value: 'Closed' }],
  [P.ACTIVE_TEXT]: [{ type: T.CHARACTER_STRING, value: 'Open' }],
});
put(O.BINARY_OUTPUT, 1, {
  [P.PRESENT_VALUE]: [{ type: T.ENUMERATED, value: 0 }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'Fan' }],
});
put(O.MULTI_STATE_VALUE, 1, {
  [P.PRESENT_VALUE]: [{ type: T.UNSIGNED_INTEGER, value: 2 }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'Mode' }],
});
put(O.TREND_LOG, 1, {
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'Zone 1 log' }],
  [P.RECORD_COUNT]: [{ type: T.UNSIGNED_INTEGER, value: 30 }],
});

// --analog N: analog inputs 1000.. (N of them, not in the object list) for the poll's
// benchmark, present value 1000.5, 1001.5, ...
for (let i = 0; i < parseInt(arg('analog', '0'), 10); i += 1) {
  put(O.ANALOG_INPUT, 1000 + i, { [P.PRESENT_VALUE]: [{ type: T.REAL, value: 1000.5 + i }] });
}

const client = new Client({ port, interface: iface, broadcastAddress, apduTimeout: 3000 });

client.on('whoIs', (data) => {
  const low = data.payload && data.payload.lowLimit;
  const high = data.payload && data.payload.highLimit;
  if (low !== undefined && high !== undefined && (deviceId < low || deviceId > high)) return;
  client.iAmResponse(undefined, deviceId, bacnet.Segmentation.SEGMENTED_BOTH, 260);
});

client.on('iAm', (data) => {
  report({ event: 'iAm', deviceId: data.payload.deviceId, sender: data.header.sender.address });
});

client.on('readProperty', (data) => {
  const { objectId, property } = data.payload;
  const obj = objects.get(`${objectId.type}:${objectId.instance}`);
  if (!obj) return client.errorResponse(data.header.sender, data.service, data.invokeId, 1, 31);
  let value = obj[property.id];
  if (!value) return client.errorResponse(data.header.sender, data.service, data.invokeId, 2, 32);
  const index = property.index;
  if (index !== undefined && index !== 0xFFFFFFFF) {
    if (index === 0) value = [{ type: T.UNSIGNED_INTEGER, value: value.length }];
    else if (index <= value.length) value = [value[index - 1]];
    else return client.errorResponse(data.header.sender, data.service, data.invokeId, 2, 42);
  }
  client.readPropertyResponse(data.header.sender, data.invokeId, objectId, property, value);
});

// --no-multiple: ReadPropertyMultiple is left to the npm stack, which refuses it.
if (!process.argv.includes('--no-multiple')) client.on('readPropertyMultiple', (data) => {
  let count = 0;
  const results = data.payload.properties.map((request) => {
    const obj = objects.get(`${request.objectId.type}:${request.objectId.instance}`);
    return {
      objectId: request.objectId,
      values: request.properties.map((p) => {
        count += 1;
        const value = obj && obj[p.id];
        return {
          property: { id: p.id, index: p.index },
          value: value || [{ value: { type: 'BacnetError', errorClass: obj ? 2 : 1, errorCode: obj ? 32 : 31 } }],
        };
      }),
    };
  });
  report({ event: 'rpm', properties: count });
  client.readPropertyMultipleResponse(data.header.sender, data.invokeId, results);
});

client.on('writeProperty', (data) => {
  const { objectId, value } = data.payload;
  const obj = objects.get(`${objectId.type}:${objectId.instance}`);
  if (!obj) return client.errorResponse(data.header.sender, data.service, data.invokeId, 1, 31);
  obj[value.property.id] = value.value;
  report({ event: 'write', objectId, property: value.property.id, value: value.value });
  client.simpleAckResponse(data.header.sender, data.service, data.invokeId);
});

client.on('alarmAcknowledge', (data) => {
  report({ event: 'ack', payload: data.payload });
  client.simpleAckResponse(data.header.sender, data.service, data.invokeId);
});

// ReadRange of the trend log by position, encoded by hand: 30 records, one a minute from
// 2026-03-02 08:00, values 20.0, 20.5, ...
const hex = (s) => Buffer.from(s.replace(/\s+/g, ''), 'hex');
const record = (n) => {
  const minute = n - 1;
  const real = Buffer.alloc(4);
  real.writeFloatBE(20 + (n - 1) / 2);
  return Buffer.concat([
    hex('0e a4 7e 03 02 01 b4 08'), Buffer.from([minute, 0, 0]), hex('0f'),
    hex('1e 2c'), real, hex('1f'),
    hex('2a 04 00'),
  ]);
};
client.on('readRange', (data) => {
  const { objectId, property, position, count } = data.payload;
  report({ event: 'readRange', instance: objectId.instance, property: property.id, position, count });
  const first = Math.max(position, 1);
  const last = Math.min(position + count - 1, 30);
  const records = [];
  for (let n = first; n <= last; n++) records.push(record(n));
  const items = Math.max(last - first + 1, 0);
  const head = Buffer.concat([
    hex('0c'), Buffer.from([(objectId.type >> 2) & 0xff, ((objectId.type & 3) << 6) | ((objectId.instance >> 16) & 0x3f), (objectId.instance >> 8) & 0xff, objectId.instance & 0xff]),
    hex('19 83'),
    hex('3a 05 00'), // result flags: 3 bits used
    hex('49'), Buffer.from([items]),
    hex('5e'),
  ]);
  const body = Buffer.concat([head, ...records, hex('5f')]);
  const buffer = client._getApduBuffer(data.header.sender);
  const npdu = require(path.join(process.cwd(), 'node_modules', '@bacnet-js/client', 'dist', 'lib', 'npdu'));
  npdu.encode(buffer, 0, data.header.sender);
  buffer.buffer[buffer.offset++] = 0x30;
  buffer.buffer[buffer.offset++] = data.invokeId;
  buffer.buffer[buffer.offset++] = 26;
  body.copy(buffer.buffer, buffer.offset);
  buffer.offset += body.length;
  client.sendBvlc(data.header.sender, buffer);
});

client.on('error', (err) => {
  process.stderr.write(`error: ${err.message}\n`);
  process.exit(1);
});

const notification = (messageText) => ({
  processId: 3,
  initiatingObjectId: { type: O.DEVICE, instance: deviceId },
  eventObjectId: { type: O.ANALOG_INPUT, instance: 70000 },
  timeStamp: { type: bacnet.TimeStamp.DATETIME, value: new Date(2026, 2, 2, 8, 0, 0) },
  notificationClass: 1,
  priority: 100,
  eventType: bacnet.EventType.OUT_OF_RANGE,
  messageText,
  notifyType: bacnet.NotifyType.ALARM,
  ackRequired: true,
  fromState: bacnet.EventState.NORMAL,
  toState: bacnet.EventState.HIGH_LIMIT,
  outOfRangeExceedingValue: 81.5,
  outOfRangeStatusFlags: { bitsUsed: 4, value: [1] },
  outOfRangeDeadband: 1,
  outOfRangeExceededLimit: 80,
});

client.on('listening', () => {
  process.stdout.write('READY\n');
  if (notifyTarget && notifyConfirmed) {
    setInterval(() => {
      client.confirmedEventNotification({ address: notifyTarget },
        notification('{a1<ZoneB>Confirmed alarm'))
        .then(() => report({ event: 'confirmedNotification', ok: true }))
        .catch((err) => report({ event: 'confirmedNotification', ok: false, error: err.message }));
    }, 700);
  }
  if (notifyTarget) {
    setInterval(() => {
      client.unconfirmedEventNotification({ address: notifyTarget }, {
        processId: 3,
        initiatingObjectId: { type: O.DEVICE, instance: deviceId },
        eventObjectId: { type: O.ANALOG_INPUT, instance: 70000 },
        timeStamp: { type: bacnet.TimeStamp.DATETIME, value: new Date(2026, 2, 2, 8, 0, 0) },
        notificationClass: 1,
        priority: 100,
        eventType: bacnet.EventType.OUT_OF_RANGE,
        messageText: '{a2<ZoneA>High temperature',
        notifyType: bacnet.NotifyType.ALARM,
        ackRequired: true,
        fromState: bacnet.EventState.NORMAL,
        toState: bacnet.EventState.HIGH_LIMIT,
        outOfRangeExceedingValue: 81.5,
        outOfRangeStatusFlags: { bitsUsed: 4, value: [1] },
        outOfRangeDeadband: 1,
        outOfRangeExceededLimit: 80,
      });
    }, 500);
  }
});

process.on('SIGTERM', () => {
  client.close();
  process.exit(0);
});
