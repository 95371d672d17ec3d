// An independent BACnet device on the npm stack, for the driver's stack tests.
//   node device.js --interface 127.0.0.3 --port 47900 --broadcast 127.0.0.2:47900
//                  [--device 5] [--notify 127.0.0.2:47900]
// Prints "READY" once listening, then one JSON line per write and alarm acknowledgement it
// takes, so the test can check what arrived.
'use strict';
const bacnet = require('@bacnet-js/client');
const Client = bacnet.default;
const { ApplicationTag: T, ObjectType: O, PropertyIdentifier: P } = bacnet;

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const iface = arg('interface', '127.0.0.3');
const port = parseInt(arg('port', '47808'), 10);
const broadcastAddress = arg('broadcast', '127.0.0.2');
const deviceId = parseInt(arg('device', '5'), 10);
const notifyTarget = arg('notify', '');

// Objects: key "type:instance" -> { property id -> [values] }.
const objects = new Map();
const put = (type, instance, props) => objects.set(`${type}:${instance}`, props);
put(O.DEVICE, deviceId, {
  [P.OBJECT_IDENTIFIER]: [{ type: T.OBJECTIDENTIFIER, value: { type: O.DEVICE, instance: deviceId } }],
  [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: 'npm peer' }],
  [P.VENDOR_IDENTIFIER]: [{ type: T.UNSIGNED_INTEGER, value: 260 }],
});
for (let i = 1; i <= 120; i++) {
  put(O.ANALOG_INPUT, i, {
    [P.PRESENT_VALUE]: [{ type: T.REAL, value: 70 + i / 2 }],
    [P.OBJECT_NAME]: [{ type: T.CHARACTER_STRING, value: `Zone ${i}` }],
    [P.UNITS]: [{ type: T.ENUMERATED, value: 62 }],
  });
}
// A hundred proprietary properties on one object, for ReadPropertyMultiple in one call.
const many = {};
for (let i = 0; i < 100; i++) many[1000 + i] = [{ type: T.REAL, value: i + 0.5 }];
put(O.ANALOG_VALUE, 1, many);
put(O.ANALOG_OUTPUT, 1, { [P.PRESENT_VALUE]: [{ type: T.REAL, value: 0 }] });
put(O.BINARY_OUTPUT, 1, { [P.PRESENT_VALUE]: [{ type: T.ENUMERATED, value: 0 }] });

const client = new Client({ port, interface: iface, broadcastAddress, apduTimeout: 3000 });
const report = (o) => process.stdout.write(JSON.stringify(o) + '\n');

client.on('whoIs', (data) => {
  const low = data.payload && data.payload.lowLimit;
  const high = data.payload && data.payload.highLimit;
  if (low !== undefined && high !== undefined && (deviceId < low || deviceId > high)) return;
  client.iAmResponse(undefined, deviceId, bacnet.Segmentation.SEGMENTED_BOTH, 260);
});

client.on('readProperty', (data) => {
  const { objectId, property } = data.payload;
  const obj = objects.get(`${objectId.type}:${objectId.instance}`);
  if (!obj) return client.errorResponse(data.header.sender, data.service, data.invokeId, 1, 31);
  const value = obj[property.id];
  if (!value) return client.errorResponse(data.header.sender, data.service, data.invokeId, 2, 32);
  client.readPropertyResponse(data.header.sender, data.invokeId, objectId, property, value);
});

client.on('readPropertyMultiple', (data) => {
  const results = data.payload.properties.map((request) => {
    const obj = objects.get(`${request.objectId.type}:${request.objectId.instance}`);
    return {
      objectId: request.objectId,
      values: request.properties.map((p) => {
        const value = obj && obj[p.id];
        return {
          property: { id: p.id, index: p.index },
          value: value || [{ value: { type: 'BacnetError', errorClass: obj ? 2 : 1, errorCode: obj ? 32 : 31 } }],
        };
      }),
    };
  });
  client.readPropertyMultipleResponse(data.header.sender, data.invokeId, results);
});

client.on('writeProperty', (data) => {
  const { objectId, value } = data.payload;
  const obj = objects.get(`${objectId.type}:${objectId.instance}`);
  if (!obj) return client.errorResponse(data.header.sender, data.service, data.invokeId, 1, 31);
  obj[value.property.id] = value.value;
  report({ event: 'write', objectId, property: value.property.id, value: value.value, priority: value.priority });
  client.simpleAckResponse(data.header.sender, data.service, data.invokeId);
});

client.on('alarmAcknowledge', (data) => {
  report({ event: 'ack', payload: data.payload });
  client.simpleAckResponse(data.header.sender, data.service, data.invokeId);
});

client.on('error', (err) => {
  process.stderr.write(`error: ${err.message}\n`);
  process.exit(1);
});

client.on('listening', () => {
  process.stdout.write('READY\n');
  if (notifyTarget) {
    // Alarms for the station under test, until the test has seen one.
    setInterval(() => {
      client.unconfirmedEventNotification({ address: notifyTarget }, {
        processId: 3,
        initiatingObjectId: { type: O.DEVICE, instance: deviceId },
        eventObjectId: { type: O.ANALOG_INPUT, instance: 70000 },
        timeStamp: { type: bacnet.TimeStamp.DATETIME, value: new Date(2026, 2, 2, 8, 0, 0) },
        notificationClass: 1,
        priority: 100,
        eventType: bacnet.EventType.OUT_OF_RANGE,
        messageText: 'High temperature',
        notifyType: bacnet.NotifyType.ALARM,
        ackRequired: true,
        fromState: bacnet.EventState.NORMAL,
        toState: bacnet.EventState.HIGH_LIMIT,
        outOfRangeExceedingValue: 81.5,
        outOfRangeStatusFlags: { bitsUsed: 4, value: [1] },
        outOfRangeDeadband: 1,
        outOfRangeExceededLimit: 80,
      });
    }, 200);
  }
});

process.on('SIGTERM', () => {
  client.close();
  process.exit(0);
});
